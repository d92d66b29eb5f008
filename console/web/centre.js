// Acts and policies of a fleet: prepared here, signed with the operator's key, then published. The key never leaves this page.
import {badge, counted, element, moment, printable} from "./dom.js";
import {get, post} from "./api.js";
import {open} from "./dialog.js";

const encoder = new TextEncoder();
let key = null;           // kept until the page is closed or the user logs out
let key_name = "";

export function forget_key() {
  key = null;
  key_name = "";
}

/** As hosts expect paths: %XX for each byte that is not printable ASCII, and for "%". */
export function percent(path) {
  return [...encoder.encode(path)].map((byte) => byte >= 0x20 && byte < 0x7f && byte !== 0x25 ? String.fromCharCode(byte)
    : "%" + byte.toString(16).toUpperCase().padStart(2, "0")).join("");
}

/** The private key of a PEM file, which cannot be read out again. */
async function read_key(file) {
  const match = /-----BEGIN PRIVATE KEY-----([A-Za-z0-9+/=\s]+)-----END PRIVATE KEY-----/.exec(await file.text());
  if (!match) throw new Error("This file holds no private key.");
  const bytes = Uint8Array.from(atob(match[1].replace(/\s/g, "")), (one) => one.charCodeAt(0));
  try {
    return await crypto.subtle.importKey("pkcs8", bytes, "Ed25519", false, ["sign"]);
  } catch {
    throw new Error("The browser cannot use this key. Sign the document with sentrel_collector sign.");
  }
}

async function sign(prepared) {
  const signature = new Uint8Array(await crypto.subtle.sign("Ed25519", key, encoder.encode(prepared.signed_text)));
  const hex = [...signature].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return JSON.stringify({content: prepared.content, signature: hex});
}

function file_field(name, text) {
  return {input: element("input", {type: "file", id: name, name}), label: element("label", {for: name}, text)};
}

function download(name, text) {
  const address = URL.createObjectURL(new Blob([text], {type: "application/json"}));
  element("a", {href: address, download: name}).click();
  setTimeout(() => URL.revokeObjectURL(address), 10000);
}

/** Offers both ways to sign; publish(document) takes the signed one. */
function signing(prepared, publish) {
  const end = element("p", {role: "status"});
  const guarded = (run) => async () => {
    end.className = "";
    try {
      await run();
    } catch (problem) {
      end.className = "error";
      end.textContent = problem.message;
    }
  };
  const own = file_field("key-file", "File with the operator's private key");
  const known = key === null ? [own.label, own.input] : [element("p", {}, "The key ", printable(key_name), " is in this page's memory. ",
    element("button", {onclick: (event) => { forget_key(); event.target.parentElement.replaceChildren(own.label, own.input); }}, "Forget it"))];
  const here = guarded(async () => {
    if (own.input.files.length > 0) {
      key = await read_key(own.input.files[0]);
      key_name = own.input.files[0].name;
    }
    if (key === null) throw new Error("Choose the file with the key first.");
    await publish(await sign(prepared));
  });
  const signed = file_field("signed-file", "The signed document");
  const elsewhere = guarded(async () => {
    if (signed.input.files.length === 0) throw new Error("Choose the signed document first.");
    await publish((await signed.input.files[0].text()).trim());
  });
  return [element("p", {}, `For ${counted(prepared.hosts, "host")}. Hosts take it only with the operator's signature.`),
    element("details", {}, element("summary", {}, "What is signed"), element("pre", {class: "code", tabindex: "0"}, prepared.content)),
    element("fieldset", {}, element("legend", {}, "Sign in this browser"),
      crypto.subtle ? [...known, element("p", {class: "faint"}, "The key stays in this page's memory; it is sent nowhere."),
        element("button", {class: "main", onclick: here}, "Sign and publish")]
        : element("p", {}, "The browser signs only on pages with TLS.")),
    element("details", {}, element("summary", {}, "Sign on another machine"),
      element("p", {}, element("button", {onclick: () => download("to-be-signed.json", prepared.document)}, "Save the document")),
      element("p", {}, "Then: ", element("code", {}, "sentrel_collector sign --key operator.key to-be-signed.json >signed.json")),
      signed.label, signed.input, element("p", {}, element("button", {onclick: elsewhere}, "Publish the signed document"))),
    end];
}

const wait = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

/** Shows how far the rollout is until every host has answered; returns its last state. */
async function follow(id, place) {
  for (;;) {
    const found = await get(["rollouts", id]);
    place.replaceChildren(progress_line(found.rollout), answer_list(found.hosts.slice(0, 20)));
    if (found.rollout.state !== "running" || !place.isConnected) return found;
    await wait(500);
  }
}

const verdicts = {done: "good", on: "good", off: "warn", pending: "warn"};

export function verdict_badge(answer) {
  const verdict = answer?.verdict ?? "no answer yet";
  return badge(String(verdict), answer ? verdicts[verdict] ?? "bad" : "");
}

export function progress_line(rollout) {
  const kinds = {done: "good", running: "warn", stopped: "bad"};
  return element("p", {role: "status"}, badge(rollout.state, rollout.failed > 0 ? "bad" : kinds[rollout.state] ?? "warn"),
    ` ${rollout.answered} of ${counted(rollout.hosts, "host")} answered`, rollout.waves > 1 ? `, wave ${Math.min(rollout.wave, rollout.waves)} of ${rollout.waves}` : "",
    rollout.failed > 0 && !rollout.reason ? `, ${rollout.failed} refused or failed` : "", ". ", printable(rollout.reason));
}

function answer_list(hosts) {
  return element("ul", {}, hosts.map((host) => element("li", {}, verdict_badge(host.answer), " ", printable(host.agent_id), ": ",
    printable(host.answer?.message ?? host.answer?.reason ?? host.answer?.errors?.[0]?.message ?? ""))));
}

/** Signs and publishes within the dialog's body. percent: of the hosts in the first wave. */
export async function publish_within(body, prepared, percent_first, ended = () => {}) {
  const place = element("div", {});
  body.replaceChildren(...signing(prepared, async (document) => {
    const {rollout} = await post(["publish"], {document, percent: percent_first});
    body.replaceChildren(place);
    ended(await follow(rollout, place), body);
  }));
}

const number_field = (name, text, value, most) => ({input: element("input", {type: "number", id: name, name, min: 1, max: most, value}), label: element("label", {for: name}, text)});
const text_field = (name, text, value = "") => ({input: element("input", {type: "text", id: name, name, maxlength: 200, value}), label: element("label", {for: name}, text)});

/** What the acts need, and how they are told. */
const acts = {
  verify: {title: "Verify", text: "The host compares its site with what is approved.", fields: []},
  accept: {title: "Accept", text: "What is there becomes the state that is trusted. Verify first.", fields: [], risky: true},
  restore: {title: "Restore", text: "The approved state is put back.", fields: [], risky: true},
  rollback: {title: "Roll back", text: "Copies and site become what was approved then, as a new generation.", fields: ["generation"], risky: true},
  pause: {title: "Pause undoing", text: "Changes go on to raise alarms, and nothing is undone.", fields: ["minutes", "reason"], risky: true},
  resume: {title: "Resume undoing", text: "What was changed in the pause stays held until it is accepted or restored.", fields: []},
  "deploy-begin": {title: "Begin a deploy", text: "The answer has its id. On the host, morvanectl deploy mount ID prints the directory to change.", fields: ["minutes", "reason"], risky: true},
  "deploy-commit": {title: "Commit a deploy", text: "What was changed becomes the approved state and goes to the site, all or nothing.", fields: ["deploy"], risky: true},
  "deploy-abort": {title: "Abort a deploy", text: "Nothing of it is kept.", fields: ["deploy"]},
};

function fields_of(names) {
  const all = {
    generation: () => number_field("generation", "Generation", "", 1000000),
    minutes: () => number_field("minutes", "Minutes", 30, 10080),
    reason: () => text_field("reason", "Reason"),
    deploy: () => text_field("deploy", "Id of the deploy"),
  };
  return Object.fromEntries(names.map((name) => [name, all[name]()]));
}

function request_of(act, paths, fields) {
  const value = (name) => fields[name].input.value.trim();
  const number = (name) => {
    if (!(Number(value(name)) > 0)) throw new Error(`${fields[name].label.textContent} is missing.`);
    return Number(value(name));
  };
  if (act === "accept" || act === "restore") return {paths, all: false};
  if (act === "rollback") return {paths, all: false, generation: number("generation")};
  const request = {path: paths[0]};
  if (act.startsWith("deploy-")) request.action = act.slice("deploy-".length);
  if (fields.minutes) request.seconds = number("minutes") * 60;
  if (fields.reason) request.reason = value("reason");
  if (fields.deploy) request.id = value("deploy");
  return request;
}

/** paths: encoded by percent. Asks for what the act needs, has it signed, publishes it and shows the answers. */
export function open_act(act, audience, paths, shown_hosts) {
  const told = acts[act];
  open(told.title, (body) => {
    const fields = fields_of(told.fields);
    const valid = number_field("valid", "Minutes until it expires", 15, 10080);
    const end = element("p", {role: "status"});
    const go_on = async () => {
      try {
        const request = request_of(act, paths, fields);
        const prepared = await post(["prepare"], {act: act.startsWith("deploy-") ? "deploy" : act, hosts: audience, request,
          valid_s: Math.round(Number(valid.input.value) * 60)});
        await publish_within(body, prepared, 100, (found, place) => offer_decision(act, audience, shown_hosts, found, place));
        body.querySelector("input, button")?.focus();
      } catch (problem) {
        end.className = "error";
        end.textContent = problem.message;
      }
    };
    body.append(element("p", {}, "On ", printable(shown_hosts), ": ", paths.slice(0, 10).map((path) => [element("code", {}, printable(path)), " "]),
      paths.length > 10 ? `and ${paths.length - 10} more` : ""),
    element("p", {}, told.text), element("div", {class: "fields"}, Object.values(fields).flatMap((field) => [field.label, field.input]), valid.label, valid.input),
    element("p", {}, element("button", {class: told.risky ? "risky" : "main", onclick: go_on}, "Go on to sign")), end);
  });
}

/** After a comparison on one host: the differences, to accept or restore. */
function offer_decision(act, audience, shown_hosts, found, place) {
  const answer = found.hosts.length === 1 ? found.hosts[0].answer : null;
  const differences = (answer?.details?.differences ?? []).filter((one) => typeof one?.path === "string");
  if (act !== "verify" || differences.length === 0) return;
  const boxes = differences.map((one) => element("input", {type: "checkbox", value: one.path_bytes ?? percent(one.path), checked: true}));
  const decide = (name, text, kind) => element("button", {class: kind, onclick: () => {
    const chosen = boxes.filter((box) => box.checked).map((box) => box.value);
    if (chosen.length === 0) return;
    place.closest("dialog").close();
    open_act(name, audience, chosen, shown_hosts);
  }}, text);
  place.append(element("fieldset", {class: "list"}, element("legend", {}, "Differences"),
    differences.map((one, at) => element("label", {class: "inline"}, boxes[at],
      element("span", {}, `${one.kind}: `, printable(one.path), one.detail ? ` (${one.detail})` : "")))),
  answer.details.left_out > 0 ? element("p", {}, `${counted(answer.details.left_out, "more difference")} not shown.`) : "",
  element("div", {class: "acts"}, decide("accept", "Accept the chosen…", "risky"), decide("restore", "Restore the chosen…", "main")));
}

/** The buttons of a protected path. */
export function act_buttons(session, host, path) {
  const names = {verify: "Verify…", pause: "Pause…", resume: "Resume…", rollback: "Roll back…", "deploy-begin": "Deploy…", "deploy-commit": "Commit…", "deploy-abort": "Abort…"};
  return element("div", {class: "acts"}, Object.entries(names).map(([act, text]) => element("button", {disabled: session.role === "viewer",
    onclick: () => open_act(act, [host.id], [percent(path.path)], host.name)}, text)));
}

const rollout_address = (id) => `#/rollout/${id}`;

/** Rows for the newest rollouts. */
export function rollout_rows(rollouts) {
  const kinds = {done: "good", running: "warn", stopped: "bad"};
  return rollouts.map((one) => ({cells: [moment(one.time_ms), element("a", {href: rollout_address(one.id)}, `${one.kind} `, printable(one.name)),
    badge(one.state, one.failed > 0 ? "bad" : kinds[one.state] ?? "warn"), `${one.answered} of ${one.hosts}`, printable(one.author), printable(one.reason)]}));
}
