#include <Poco/Event.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureServerSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>

#include "net/NameResolver.h"
#include "sdk/commands/ExecuteCmdUtils.h"
#include "sdk/files/Sha256.h"
#include "sdk/net/HttpExchange.h"
#include "sdk/net/HttpUtils.h"
#include "sdk/time/CommandInterrupter.h"
#include "support/TempDir.h"

namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;
using Poco::Net::SocketAddress;

const std::string kBody(100000, 'b');

std::string DigestOf(const std::string& text) {
    SDK::Sha256 digest;
    digest.Update(text.data(), text.size());
    return digest.Hex();
}

using Answer = std::function<void(HTTPServerRequest&, HTTPServerResponse&)>;

/// Answers as the test says; makes handlers like itself.
struct Handler : Poco::Net::HTTPRequestHandlerFactory, Poco::Net::HTTPRequestHandler {
    explicit Handler(Answer with) : answer(std::move(with)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
        return new Handler(answer);
    }
    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        answer(request, response);
    }
    const Answer answer;
};

/// A server on loopback.
class Server {
  public:
    explicit Server(Answer answer, const Poco::Net::ServerSocket& socket =
                                       Poco::Net::ServerSocket(SocketAddress("127.0.0.1", 0)))
        : port_(socket.address().port()),
          server_(new Handler(std::move(answer)), socket, new Poco::Net::HTTPServerParams) {
        server_.start();
    }
    ~Server() { server_.stopAll(true); }

    std::string Url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    const unsigned short port_;
    Poco::Net::HTTPServer server_;
};

void Redirect(HTTPServerResponse& response, const std::string& target) {
    response.setStatus(HTTPResponse::HTTP_FOUND);
    response.set("Location", target);
    response.setContentLength(0);
    response.send();
}

void Site(HTTPServerRequest& request, HTTPServerResponse& response) {
    const std::string& uri = request.getURI();
    if (uri == "/file" || uri == "http://nowhere.invalid:80/file") {
        response.sendBuffer(kBody.data(), kBody.size());
    } else if (uri == "/chunked") {
        response.setChunkedTransferEncoding(true);
        response.send() << kBody;
    } else if (uri == "/found") {
        Redirect(response, "file");
    } else if (uri == "/loop") {
        Redirect(response, "/loop");
    } else if (uri == "/to-file") {
        Redirect(response, "file:///etc/hostname");
    } else if (uri == "/short") {
        response.setContentLength64(static_cast<Poco::Int64>(kBody.size()) + 1);
        response.setKeepAlive(false);
        response.send() << kBody;
    } else {
        response.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
    }
}

class Download : public testing::Test {
  protected:
    using Limits = SDK::HttpUtils::Limits;

    Download() { http_.SetLimits({}); }

    template <typename Value>
    void Limit(Value Limits::*limit, Value value) {
        Limits limits;
        limits.*limit = value;
        http_.SetLimits(limits);
    }

    int Fetch(const std::string& url, const std::string& sha256, const std::string& ca_file = "") {
        return http_.Download(url, target_, sha256, "", ca_file);
    }

    /// The old file is as it was, nothing lies beside it, and the reason names the cause.
    void ExpectRefused(const std::string& url, const std::string& sha256, const std::string& cause,
                       const std::string& ca_file = "") {
        EXPECT_EQ(Fetch(url, sha256, ca_file), -1) << url;
        const std::string error = http_.LastError();
        EXPECT_NE(error.find(url), std::string::npos) << error;
        EXPECT_NE(error.find(cause), std::string::npos) << error;
        EXPECT_EQ(test::TempDir::Read(target_), "old");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site_.Path()), {}), 1);
    }

    void ExpectFetched(const std::string& url, const std::string& ca_file = "") {
        site_.Write("tool", "old");
        EXPECT_EQ(Fetch(url, digest_, ca_file), 0) << url << ": " << http_.LastError();
        EXPECT_TRUE(test::TempDir::Read(target_) == kBody);
        EXPECT_EQ(http_.LastError(), "");
    }

    SDK::HttpUtils& http_ = *SDK::HttpUtils::GetInstance();
    test::TempDir site_;
    test::TempDir other_;
    const std::string target_ = site_.Write("tool", "old");
    const std::string digest_ = DigestOf(kBody);
};

TEST_F(Download, RightDigest_ReplacesTheFile) {
    const Server server(Site);
    ExpectFetched(server.Url("/file"));
    ExpectFetched(server.Url("/chunked"));
    ExpectFetched(server.Url("/found"));
    ExpectFetched("file://" + other_.Write("source", kBody));
    EXPECT_EQ(http_.Download("http://nowhere.invalid/file", target_, digest_, server.Url("/"), ""),
              0);
}

TEST_F(Download, WrongAnswers_LeaveTheOldFile) {
    const Server server(Site);
    ExpectRefused(server.Url("/file"), DigestOf("else"), "SHA-256 is " + digest_);
    ExpectRefused(server.Url("/file"), "", "SHA-256 is missing");
    ExpectRefused(server.Url("/missing"), digest_, "404");
    ExpectRefused(server.Url("/loop"), digest_, "redirects");
    ExpectRefused(server.Url("/to-file"), digest_, "refused");
    ExpectRefused(server.Url("/short"), digest_, "too early");
    ExpectRefused("ftp://127.0.0.1/file", digest_, "only http");
    ExpectRefused("file:///dev/zero", digest_, "no regular file");
    ExpectRefused("http://127.0.0.1:1/file", digest_, "refused");
    EXPECT_EQ(Fetch("http://user:secret@127.0.0.1:1/file", digest_), -1);
    EXPECT_EQ(http_.LastError().find("secret"), std::string::npos);
    Limit(&Limits::max_bytes, static_cast<std::int64_t>(kBody.size()) - 1);
    for (const char* path : {"/file", "/chunked"}) {
        ExpectRefused(server.Url(path), digest_, "larger");
    }
}

TEST_F(Download, StalledServer_EndsAtTheTimeOutOrAnInterruption) {
    Poco::Event begun;
    Poco::Event release(Poco::Event::EVENT_MANUALRESET);
    const Server server([&](HTTPServerRequest& request, HTTPServerResponse& response) {
        if (request.getURI() == "/part") {
            response.setContentLength64(static_cast<Poco::Int64>(kBody.size()));
            (response.send() << "part").flush();
        }
        begun.set();
        release.wait();
    });
    SDK::CommandInterrupter interrupter;
    {
        const SDK::CommandInterrupter::Scope scope(interrupter);
        std::thread other([&] {
            begun.wait();
            interrupter.Interrupt();
        });
        ExpectRefused(server.Url("/part"), digest_, "interrupted");
        other.join();
        ExpectRefused(server.Url("/silent"), digest_, "interrupted");
    }
    Limit(&Limits::stall_timeout_ms, 50);
    ExpectRefused(server.Url("/part"), digest_, "within 50 ms");
    ExpectRefused(server.Url("/silent"), digest_, "within 50 ms");
    release.set();
}

/// Downloads from host names; releases all lookups at the end.
class NamedDownload : public Download {
  protected:
    ~NamedDownload() override {
        release_.set();
        SDK::NameResolver::SetLookup(nullptr);
    }
    static std::string Named(const Server& server) {
        std::string url = server.Url("/file");
        return url.replace(url.find("127.0.0.1"), 9, "host.test");
    }
    /// A name server that answers only at the end of the test. The thread may outlive that.
    void NobodyAnswers() {
        SDK::NameResolver::SetLookup([this, release = &release_](const std::string&) {
            ++asked_;
            begun_.set();
            release->wait();
            ended_.set();
            return Poco::Net::IPAddress("127.0.0.1");
        });
    }

    std::atomic<int> asked_{0};
    Poco::Event begun_;
    Poco::Event ended_;
    Poco::Event release_{Poco::Event::EVENT_MANUALRESET};
};

TEST_F(NamedDownload, NameServerThatDoesNotAnswer_EndsAtTheTimeOutOrAnInterruption) {
    std::string host;
    const Server server([&](HTTPServerRequest& request, HTTPServerResponse& response) {
        host = request.getHost();
        Site(request, response);
    });
    NobodyAnswers();
    Limit(&Limits::resolve_timeout_ms, 100);
    ExpectRefused(Named(server), digest_, "no address of host.test within 100 ms");
    EXPECT_EQ(http_.Download("http://10.0.0.1/", target_, digest_, "http://host.test:80", ""), -1);
    EXPECT_NE(http_.LastError().find("no address of host.test"), std::string::npos)
        << "the proxy's name";
    http_.SetLimits({});
    SDK::CommandInterrupter interrupter;
    {
        const SDK::CommandInterrupter::Scope scope(interrupter);
        std::thread other([&] {
            begun_.wait();
            interrupter.Interrupt();
        });
        ExpectRefused(Named(server), digest_, "interrupted");
        other.join();
    }
    EXPECT_EQ(asked_, 1) << "all asked for the same name";
    release_.set();
    ended_.wait();
    ExpectFetched(Named(server));
    EXPECT_EQ(Named(server), "http://" + host + "/file");
}

TEST_F(Download, SilentListener_EndsTheHandshakeAtTheTimeOut) {
    const Poco::Net::ServerSocket listener(SocketAddress("127.0.0.1", 0));
    Limit(&Limits::connect_timeout_ms, 50);
    ExpectRefused("https://127.0.0.1:" + std::to_string(listener.address().port()) + "/", digest_,
                  "no TLS handshake within 50 ms");
}

class SecureDownload : public Download {
  protected:
    /// A server whose certificate is for `name`, and signed by itself.
    void Serve(const std::string& name, Answer answer = Site) {
        const std::string key = other_.Path("key.pem");
        std::string output;
        ASSERT_EQ(SDK::ExecuteCmdUtils::ExecuteCmd(
                      "openssl req -x509 -newkey rsa:2048 -noenc -days 2 -subj /CN=test -keyout " +
                          key + " -out " + certificate_ + " -addext subjectAltName=" + name,
                      output, 4096),
                  0)
            << output;
        const Poco::Net::Context::Ptr context(
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key, certificate_, "",
                                   Poco::Net::Context::VERIFY_NONE));
        server_ = std::make_unique<Server>(
            std::move(answer),
            Poco::Net::SecureServerSocket(SocketAddress("127.0.0.1", 0), 64, context));
        url_ = server_->Url("/file", "https");
    }

    const std::string certificate_ = other_.Path("certificate.pem");
    std::unique_ptr<Server> server_;
    std::string url_;
};

TEST_F(SecureDownload, SelfSigned_IsTrustedOnlyWhenGivenAndForItsOwnHost) {
    Serve("DNS:other.example");
    ExpectRefused(url_, digest_, "ertificate", certificate_);
    const Server plain(Site);
    Serve("IP:127.0.0.1", [&](HTTPServerRequest& request, HTTPServerResponse& response) {
        if (request.getURI() == "/to-plain") return Redirect(response, plain.Url("/file"));
        Site(request, response);
    });
    ExpectRefused(url_, digest_, "verify failed");
    ExpectRefused(server_->Url("/to-plain", "https"), digest_, "refused", certificate_);
    ExpectFetched(url_, certificate_);
    SDK::HttpOrder order;
    order.url = url_;
    EXPECT_NE(SDK::ExchangeHttp(order, {}).error.find("verify failed"), std::string::npos);
    order.ca_file = certificate_;
    EXPECT_EQ(SDK::ExchangeHttp(order, {}).status, 200);
}

}  // namespace
