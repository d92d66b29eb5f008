#include <gtest/gtest.h>
#include <unistd.h>

#include "who/process/CgroupName.h"
#include "who/process/CommandLine.h"
#include "who/process/ProcFs.h"
#include "who/process/ProcessTable.h"

namespace {

using Sentry::kSecond;
using Sentry::Nanoseconds;
using Sentry::ProcessTable;

TEST(CommandLine, Secrets_AreCutOutAndTheRestStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"sed|-i|s/a/b/|page.html", "sed -i s/a/b/ page.html"},
        {"tool|--password=geheim|x", "tool --password=*** x"},
        {"tool|--Db-Password|my pass|x", "tool --Db-Password *** x"},
        {"tool|--token|abc", "tool --token ***"},
        {"mysql|-uroot|-pgeheim|db", "mysql -uroot -p*** db"},
        {"/usr/bin/sshpass|-p|geheim|ssh", "/usr/bin/sshpass -p *** ssh"},
        {"ls|-pq", "ls -pq"},
        {"curl|-u|bob:geheim|https://x", "curl -u bob:*** https://x"},
        {"curl|https://bob:ge@heim@host/p?a=1&api_key=k#f",
         "curl https://bob:***@host/p?a=1&api_key=***"},
        {"curl|-H|Authorization: Bearer abc def", "curl -H Authorization: Bearer *** def"},
        {"sh|-c|DB_PASSWORD='a b' run --secret 'c d' e",
         "sh -c DB_PASSWORD=*** run --secret *** e"},
        {"sh|-c|echo x > /srv/a", "sh -c echo x > /srv/a"},
    };
    for (const auto& [given, wanted] : cases) {
        std::string arguments(given);
        for (char& c : arguments) c = c == '|' ? '\0' : c;
        const std::string line = Sentry::SafeCommandLine(arguments);
        EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
        // What lies between the words of a value is of no use to anybody.
        std::string squeezed;
        for (const char c : line) {
            if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
        }
        EXPECT_EQ(squeezed, wanted);
    }
    EXPECT_EQ(Sentry::SafeCommandLine(std::string(5000, 'x')).size(), 256U);
    EXPECT_EQ(Sentry::SafeCommandLine(""), "");
}

TEST(CgroupName, Paths_GiveUnitAndContainer) {
    const std::string id(64, 'a');
    const std::tuple<std::string, const char*, const char*> cases[] = {
        {"/system.slice/nginx.service", "nginx.service", ""},
        {"/user.slice/user-0.slice/session-3.scope", "session-3.scope", ""},
        {"/user.slice/user@0.service/app.slice/x.service", "x.service", ""},
        {"/system.slice/docker-" + id.substr(0, 3) + ".scope", "docker-aaa.scope", "aaa"},
        {"/docker/" + id, "", "aaaaaaaaaaaa"},
        {"/kubepods/besteffort/pod1/" + id, "", "aaaaaaaaaaaa"},
        {"/machine.slice/machine-web.scope", "machine-web.scope", "web"},
        {"/lxc.payload.web/system.slice/php.service", "php.service", "web"},
        {"/", "", ""},
        {"", "", ""},
    };
    for (const auto& [path, unit, container] : cases) {
        const Sentry::CgroupName name = Sentry::NameOfCgroup(path);
        EXPECT_EQ(name.unit, unit) << path;
        EXPECT_EQ(name.container, container) << path;
    }
}

/// Events of processes that do not exist, with numbers beyond those of the kernel.
class Table : public testing::Test {
  protected:
    static constexpr pid_t kTop = 50'000'000;

    void SetUp() override {
        table_.SetOwn(kTop + 100, kTop + 101);
        table_.BeginEvents();
        Exec(kTop, 0, "/top", 1);
    }
    void Exec(pid_t pid, pid_t parent, const char* exe, Nanoseconds at) {
        table_.OnExec({pid, parent, 7, {exe, exe}, {33, 33}}, at);
    }
    void Fork(pid_t parent, pid_t child, Nanoseconds at) { table_.OnFork(parent, child, 7, at); }
    std::string At(pid_t pid, Nanoseconds earliest, Nanoseconds latest) {
        const ProcessTable::Found found = table_.At(pid, {earliest, latest}, nullptr);
        if (!found.process) return "nobody";
        std::string text = found.process->program->exe;
        for (const Sentry::Ancestor& one : found.process->parents) text += "<" + one.program->exe;
        return text + (found.is_exact ? "" : "?");
    }

    ProcessTable table_;
};

TEST_F(Table, Program_IsTheOneOfThatTime) {
    Fork(kTop, kTop + 1, 10);
    Exec(kTop + 1, kTop, "/sh", 20);
    Exec(kTop + 1, kTop, "/sed", 30);
    table_.OnExit(kTop + 1, {33, 33}, 40);
    EXPECT_EQ(At(kTop + 1, 12, 15), "/top</top");
    EXPECT_EQ(At(kTop + 1, 22, 25), "/sh</top");
    EXPECT_EQ(At(kTop + 1, 25, 35), "</top?");
    EXPECT_EQ(At(kTop + 1, 32, 90), "/sed</top");
    EXPECT_EQ(At(kTop + 1, 41, 90), "nobody");
}

TEST_F(Table, ProgramThatBeganAtTheTime_IsToldByThePlaceInTheQueue) {
    Fork(kTop, kTop + 1, 10);
    ProcessTable::Exec exec{kTop + 1, kTop, 7, {"/next", ""}, {33, 33}};
    exec.waiting = 2;
    table_.OnExec(exec, 30);
    const auto exe = [&](std::uint32_t ahead) {
        return table_.At(kTop + 1, {20, 40, 21, 39, ahead}, nullptr).process->program->exe;
    };
    EXPECT_EQ(exe(0) + exe(1) + exe(2), "/top/top/next");
    EXPECT_EQ(table_.At(kTop + 1, {20, 40, 35, 39, 0}, nullptr).process->program->exe, "");
}

TEST_F(Table, ReusedNumber_IsNamedByTheTime) {
    Fork(kTop, kTop + 1, 10);
    Exec(kTop + 1, kTop, "/first", 11);
    table_.OnExit(kTop + 1, {33, 33}, 20);
    Fork(kTop, kTop + 1, 30);
    Exec(kTop + 1, kTop, "/second", 31);
    EXPECT_EQ(At(kTop + 1, 12, 19), "/first</top");
    EXPECT_EQ(At(kTop + 1, 32, 39), "/second</top");
    EXPECT_EQ(At(kTop + 1, 12, 39), "nobody");
}

TEST_F(Table, AgentAndItsDescendants_AreOurOwnAndChildrenOfTheSentryAreNot) {
    Exec(kTop + 100, kTop, "/agent", 1);
    Fork(kTop + 100, kTop + 2, 2);
    Exec(kTop + 101, kTop, "/sentry", 3);
    Fork(kTop + 101, kTop + 3, 4);
    const auto is_own = [&](pid_t pid) { return table_.At(pid, {5, 6}, nullptr).process->is_own; };
    EXPECT_TRUE(is_own(kTop + 100) && is_own(kTop + 2) && is_own(kTop + 101));
    EXPECT_FALSE(is_own(kTop) || is_own(kTop + 3));
}

TEST_F(Table, ChangedUser_IsTheOneOfTheChangeOrNotExact) {
    Fork(kTop, kTop + 1, 10);
    table_.OnExit(kTop + 1, {0, 0}, 40);
    const Sentry::User then{33, 0};
    EXPECT_TRUE(table_.At(kTop + 1, {11, 11}, &then).process->user == then);
    EXPECT_TRUE(table_.At(kTop + 1, {11, 11}, &then).is_exact);
    EXPECT_FALSE(table_.At(kTop + 1, {11, 20}, nullptr).is_exact);
}

TEST_F(Table, EndedProcesses_AreForgottenAfterATimeAndBeyondALimit) {
    const std::size_t before = table_.Size();
    for (pid_t i = 1; i <= 20000; ++i) {
        Fork(kTop, kTop + 1000 + i, 10);
        table_.OnExit(kTop + 1000 + i, {33, 33}, 11);
    }
    table_.Expire(12);
    EXPECT_EQ(table_.Size(), before + ProcessTable::kMostEnded);
    table_.Expire(12 + ProcessTable::kKept);
    EXPECT_EQ(table_.Size(), before);
}

TEST(ProcessTable, WithoutEvents_WhoRunsIsReadFromProcAndNeverSure) {
    ProcessTable table;
    const ProcessTable::Found running = table.At(::getpid(), {1, Sentry::kSecond}, nullptr);
    ASSERT_NE(running.process, nullptr);
    EXPECT_EQ(running.process->pid, ::getpid());
    ASSERT_FALSE(running.process->parents.empty());
    EXPECT_EQ(running.process->parents[0].pid, ::getppid());
    EXPECT_FALSE(running.is_exact);
    EXPECT_EQ(table.At(50'000'000, {1, Sentry::kSecond}, nullptr).process, nullptr);
    table.SetOwn(::getppid(), 0);
    EXPECT_TRUE(table.At(::getpid(), {1, 2 * Sentry::kSecond}, nullptr).process->is_own);
}

TEST(ProcFs, ThisProcess_IsDescribed) {
    const Sentry::ProcFs::Found found = Sentry::ProcFs::Read(::getpid());
    ASSERT_NE(found.process, nullptr);
    EXPECT_NE(found.process->program->exe.find("who_tests"), std::string::npos);
    EXPECT_EQ(found.parent, ::getppid());
    EXPECT_EQ(found.process->user.euid, ::geteuid());
    EXPECT_EQ(Sentry::ProcFs::Read(50'000'000).process, nullptr);
}

}  // namespace
