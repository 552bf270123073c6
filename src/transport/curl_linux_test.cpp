#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.h"
#include "platform/secret.h"
#include "support/test_ca.h"
#include "trace/trace.h"
#include "transport/client.h"
#include "transport/https.h"

namespace elvano::transport {
namespace {

using platform::LookupAnswer;
namespace lookup_detail = platform::lookup_detail;

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// One request as the server saw it. Header names as they came on the wire.
struct Seen {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

std::string gzip(const std::string& text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A loopback port where nothing listens.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    remember(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    remember(name);
    unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// HTTPS server on 127.0.0.1 with scripted answers; records every request and
// the protocols each client offered through ALPN.
class TestServer {
 public:
  TestServer(const testing::TestCa::Leaf& leaf)
      : server_(leaf.cert_path.c_str(), leaf.key_path.c_str()) {
    SSL_CTX_set_alpn_select_cb(server_.ssl_context(), &TestServer::onAlpn, this);
    on(&httplib::Server::Get, R"(/status/(\d+))", statusHandler());
    on(&httplib::Server::Put, R"(/status/(\d+))", statusHandler());
    on(&httplib::Server::Post, R"(/status/(\d+))", statusHandler());
    on(&httplib::Server::Patch, R"(/status/(\d+))", statusHandler());
    on(&httplib::Server::Post, "/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(gzip(kGzipText), "application/octet-stream");
      res.set_header("Content-Encoding", "gzip");
    });
    on(&httplib::Server::Get, "/loop",
       [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    on(&httplib::Server::Get, R"(/hop/(\d+))",
       [](const httplib::Request& req, httplib::Response& res) {
         const int left = std::stoi(req.matches[1]);
         if (left > 0) {
           res.set_redirect("/hop/" + std::to_string(left - 1), 302);
         } else {
           res.set_content("end", "application/octet-stream");
         }
       });
    const auto redirect = [this](const httplib::Request& req, httplib::Response& res) {
      const int status = std::stoi(req.matches[1]);
      std::string target = req.get_param_value("to");
      if (!target.empty()) {
        const auto colon = target.find("PORT");
        if (colon != std::string::npos) target.replace(colon, 4, std::to_string(port_));
        res.set_header("Location", target);
      }
      res.status = status;
    };
    on(&httplib::Server::Put, R"(/redirect/(\d+))", redirect);
    on(&httplib::Server::Post, R"(/redirect/(\d+))", redirect);
    on(&httplib::Server::Patch, R"(/redirect/(\d+))", redirect);
    on(&httplib::Server::Get, R"(/redirect/(\d+))", redirect);
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "application/octet-stream");
    };
    on(&httplib::Server::Get, "/echo", echo);
    on(&httplib::Server::Put, "/echo", echo);
    on(&httplib::Server::Post, "/echo", echo);
    on(&httplib::Server::Patch, "/echo", echo);

    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> alpnOffers() {
    std::lock_guard lock(mutex_);
    return alpn_;
  }

  static constexpr const char* kGzipText =
      "{\"sshkey\":\"-----BEGIN OPENSSH PRIVATE KEY-----\\nAAAA...\"} repeated repeated repeated";

 private:
  using Route = httplib::Server& (httplib::Server::*)(const std::string&, httplib::Server::Handler);

  // Registers a handler that first records the request, before any answer
  // goes out.
  void on(Route route, const std::string& pattern, httplib::Server::Handler handler) {
    (server_.*route)(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT") {
          seen.headers.emplace_back(name, value);
        }
      }
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(seen));
      }
      handler(req, res);
    });
  }

  static httplib::Server::Handler statusHandler() {
    return [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204) {
        res.set_content("body of " + std::string(req.matches[1]), "application/octet-stream");
      }
    };
  }

  static int onAlpn(SSL*, const unsigned char** out, unsigned char* out_len,
                    const unsigned char* in, unsigned int in_len, void* arg) {
    auto* self = static_cast<TestServer*>(arg);
    std::lock_guard lock(self->mutex_);
    for (unsigned int i = 0; i < in_len;) {
      const unsigned int len = in[i];
      self->alpn_.emplace_back(reinterpret_cast<const char*>(in + i + 1), len);
      i += len + 1;
    }
    *out = nullptr;
    *out_len = 0;
    return SSL_TLSEXT_ERR_NOACK;
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<std::string> alpn_;
};

// Writes all of `bytes`; false once the client has gone.
bool writeAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n =
        SSL_write(ssl, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 16384)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits until the client closes the connection (at most 20 s).
void waitForClose(SSL* ssl) {
  char buf[256];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && SSL_read(ssl, buf, sizeof buf) > 0) {
  }
}

// The head of an answer with the given status and extra header lines.
std::string head(int status, const std::string& lines) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" + lines +
         "Connection: close\r\n\r\n";
}

// Takes one connection on 127.0.0.1, keeps the request exactly as it came on
// the wire (head and body) and writes the answer that `answer` writes: by
// default 200 with an empty body.
class RawTlsServer {
 public:
  using Answer = std::function<void(SSL*)>;

  explicit RawTlsServer(const testing::TestCa::Leaf& leaf, Answer answer = {})
      : answer_(std::move(answer)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, leaf.cert_path.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, leaf.key_path.c_str(), SSL_FILETYPE_PEM), 1);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~RawTlsServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // Waits for the exchange to end, then gives the bytes received.
  std::string received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void serveOne() {
    pollfd pfd{listener_, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1) return;
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      size_t need = std::string::npos;
      while (received_.size() < need) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<size_t>(n));
        const auto end = received_.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          size_t length = 0;
          const auto at = received_.find("\r\nContent-Length: ");
          if (at != std::string::npos && at < end) length = std::stoul(received_.substr(at + 18));
          need = end + 4 + length;
        }
      }
      if (answer_) {
        answer_(ssl);
      } else {
        writeAll(ssl, head(200, "Content-Length: 0\r\n"));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  Answer answer_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The scripted servers write to clients that have gone.
    std::signal(SIGPIPE, SIG_IGN);
    ca_ = new testing::TestCa();
    leaf_ = new testing::TestCa::Leaf(ca_->Issue({"DNS:localhost", "IP:127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete leaf_;
    delete ca_;
  }
  void SetUp() override {
    env_.Set("SSL_CERT_FILE", ca_->cert_path());
    env_.Unset("SSL_CERT_DIR");
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      env_.Unset(name);
    }
  }

  static HttpRequest request(std::string method, std::string url,
                             std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.user = "machine-01";
    r.password = "token-secret";
    if (body) r.body = std::move(*body);
    r.body_statuses = {200};
    return r;
  }

  static const HttpResponse& response(const HttpOutcome& outcome) {
    static const HttpResponse none{-1, "<transport failure>"};
    const auto* r = std::get_if<HttpResponse>(&outcome);
    return r ? *r : none;
  }

  static testing::TestCa* ca_;
  static testing::TestCa::Leaf* leaf_;
  ScopedEnv env_;
};

testing::TestCa* HttpsTest::ca_ = nullptr;
testing::TestCa::Leaf* HttpsTest::leaf_ = nullptr;

void expectFailure(const HttpOutcome& outcome, FailureKind kind) {
  const auto* failure = std::get_if<TransportFailure>(&outcome);
  ASSERT_NE(failure, nullptr) << "got status " << std::get<HttpResponse>(outcome).status;
  EXPECT_EQ(failure->kind, kind);
}

TEST_F(HttpsTest, StatusesComeBackAsSentWithTheBodyOnlyWhereItIsRead) {
  TestServer server(*leaf_);
  for (const int status : {200, 201, 204, 401, 500}) {
    SCOPED_TRACE(status);
    HttpRequest r = request("PUT", server.url("/status/" + std::to_string(status)), "{}");
    r.body_statuses = {200, 201, 204};
    const HttpOutcome outcome = SendHttps(r);
    EXPECT_EQ(response(outcome).status, status);
    const bool read = status == 200 || status == 201;
    EXPECT_EQ(response(outcome).body, read ? "body of " + std::to_string(status) : "");
  }
}

TEST_F(HttpsTest, GzipAnswerIsInflated) {
  TestServer server(*leaf_);
  const HttpOutcome outcome = SendHttps(request("POST", server.url("/gzip")));
  EXPECT_EQ(response(outcome).status, 200);
  EXPECT_EQ(response(outcome).body, TestServer::kGzipText);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].header("Accept-Encoding"), "gzip");
}

TEST_F(HttpsTest, RequestWithBodyCarriesOnlyTheCallerHeadersAndTheClientOnes) {
  RawTlsServer server(*leaf_);
  HttpRequest r = request("PUT", server.url("/machines/u/pc"), "{\"name\":\"pc\"}");
  r.user = "u";
  r.password = "p";
  r.headers = {{"Content-Type", "application/json"},
               {"Accept", "application/json"},
               {"API-Version", "2.0"},
               {"X-Context", ""},
               {"X-Client-Agent", "registration"}};
  ASSERT_EQ(response(SendHttps(r)).status, 200);

  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(server.received(),
            "PUT /machines/u/pc HTTP/1.1\r\n"
            "Host: " +
                host + "\r\n" + "User-Agent: elvano-registration/" + std::string(build::kVersion) +
                "\r\n" +
                "Accept-Encoding: gzip\r\n"
                "Authorization: Basic dTpw\r\n"
                "Content-Type: application/json\r\n"
                "Accept: application/json\r\n"
                "Api-Version: 2.0\r\n"
                "X-Context:\r\n"
                "X-Client-Agent: registration\r\n"
                "Content-Length: 13\r\n"
                "\r\n"
                "{\"name\":\"pc\"}");
}

TEST_F(HttpsTest, RequestWithoutBodySendsContentLengthZeroAndNoFormHeaders) {
  RawTlsServer server(*leaf_);
  HttpRequest r = request("POST", server.url("/key"));
  r.user = "u";
  r.password = "p";
  ASSERT_EQ(response(SendHttps(r)).status, 200);

  // No Accept: */*, no Expect, no form Content-Type, no body.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(server.received(),
            "POST /key HTTP/1.1\r\n"
            "Host: " +
                host + "\r\n" + "User-Agent: elvano-registration/" + std::string(build::kVersion) +
                "\r\n" +
                "Accept-Encoding: gzip\r\n"
                "Authorization: Basic dTpw\r\n"
                "Content-Length: 0\r\n"
                "\r\n");
}

TEST_F(HttpsTest, LargeBodyIsSentWithoutExpectContinue) {
  TestServer server(*leaf_);
  const std::string big(2 * 1024 * 1024, 'x');
  ASSERT_EQ(response(SendHttps(request("PATCH", server.url("/status/200"), big))).status, 200);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].header("Expect"), std::nullopt);
  EXPECT_EQ(server.seen()[0].body.size(), big.size());
}

TEST_F(HttpsTest, BasicCredentialsAreAllTheirBytesInBase64) {
  struct Case {
    std::string user;
    std::string password;
    std::string expected;
  };
  const Case cases[] = {
      {"jean.dupont@example.fr", "p\xC3\xA4ss:w\xC3\xB6rd \xE2\x82\xAC",
       "Basic " + base64("jean.dupont@example.fr:p\xC3\xA4ss:w\xC3\xB6rd \xE2\x82\xAC")},
      {"", "", "Basic Og=="},  // an empty pair is sent too
      {std::string("ma\0ch", 5), std::string("t\0", 2),
       "Basic " + base64(std::string("ma\0ch:t\0", 8))},
  };
  TestServer server(*leaf_);
  for (const Case& c : cases) {
    HttpRequest r = request("POST", server.url("/status/200"));
    r.user = c.user;
    r.password = platform::Secret(std::string(c.password));
    ASSERT_EQ(response(SendHttps(r)).status, 200);
    EXPECT_EQ(server.seen().back().header("Authorization"), c.expected);
  }
  EXPECT_EQ(server.seen().size(), 3u);
}

TEST_F(HttpsTest, HeaderThatWouldBreakTheRequestIsRefusedBeforeAnythingIsSent) {
  const std::pair<std::string, std::string> bad[] = {
      {"X-Context", "x\r\nAuthorization: Basic ZXZpbDpldmls"},
      {"X-Context", "line\nbreak"},
      {"X-Context", "carriage\rreturn"},
      {"X-Context", std::string("nul\0byte", 8)},
      {"X-Con\r\ntext", "name"},
  };
  TestServer server(*leaf_);
  for (const auto& header : bad) {
    HttpRequest r = request("PUT", server.url("/status/200"), "{}");
    r.headers = {{"Content-Type", "application/json"}, header};
    expectFailure(SendHttps(r), FailureKind::Other);
  }
  EXPECT_TRUE(server.seen().empty());
}

// A refused answer whose body never comes: the status is acted on at once.
TEST_F(HttpsTest, BodyOfAnAnswerNotReadIsNeverWaitedFor) {
  for (const int status : {200, 401, 500}) {
    SCOPED_TRACE(status);
    RawTlsServer server(*leaf_, [status](SSL* ssl) {
      if (writeAll(ssl,
                   head(status, "Content-Length: 100\r\nContent-Type: application/json\r\n"))) {
        waitForClose(ssl);
      }
    });
    HttpRequest r = request("PATCH", server.url("/configuration"), "{}");
    r.body_statuses = {};
    const auto start = std::chrono::steady_clock::now();
    const HttpOutcome outcome = SendHttps(r);
    EXPECT_EQ(response(outcome).status, status);
    EXPECT_EQ(response(outcome).body, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// Once the head of an answer whose body is read has come whole, a transfer
// that breaks off gives the answer with what arrived of the body, marked cut:
// the caller's decoding decides. A break before the status line stays a
// failure (the bounds are in the tests below).
TEST_F(HttpsTest, BodyThatBreaksOffAfterTheHeadGivesWhatArrived) {
  const std::string value = R"({"public":"p","private":"k"})";
  char chunk_line[24];
  std::snprintf(chunk_line, sizeof chunk_line, "%zx\r\n", value.size());
  struct Case {
    const char* name;
    std::string answer;               // written as it is, then the connection closed
    std::optional<std::string> body;  // none: a transport failure
    bool cut;
  };
  const Case cases[] = {
      {"whole", head(200, "Content-Length: " + std::to_string(value.size()) + "\r\n") + value,
       value, false},
      {"whole value, short of its Content-Length", head(200, "Content-Length: 100\r\n") + value,
       value, true},
      {"whole value, chunked body never ended",
       head(200, "Transfer-Encoding: chunked\r\n") + chunk_line + value + "\r\n", value, true},
      {"half a value", head(200, "Content-Length: 100\r\n") + value.substr(0, 14),
       value.substr(0, 14), true},
      {"a gzip body that does not inflate",
       head(200, "Content-Encoding: gzip\r\nContent-Length: 26\r\n") + gzip("{}").substr(0, 10) +
           std::string(16, '\xff'),
       "", true},
      {"closed before the status line", "", std::nullopt, false},
      // libcurl, as WinHTTP, takes the close for the end of the head.
      {"closed inside the head, after the status line", "HTTP/1.1 200 OK\r\nContent-Le", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTlsServer server(*leaf_, [&c](SSL* ssl) { writeAll(ssl, c.answer); });
    const HttpOutcome outcome = SendHttps(request("POST", server.url("/key")));
    if (!c.body) {
      expectFailure(outcome, FailureKind::Other);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(response(outcome).status, 200);
    EXPECT_EQ(response(outcome).body, *c.body);
    EXPECT_EQ(response(outcome).cut, c.cut);
  }
}

TEST_F(HttpsTest, BodyUpToTheBoundIsReadAndALongerOneFails) {
  for (const size_t size : {kMaxBodyBytes, kMaxBodyBytes + 1, 64 * kMaxBodyBytes}) {
    SCOPED_TRACE(size);
    RawTlsServer server(*leaf_, [size](SSL* ssl) {
      if (!writeAll(ssl, head(200, "Content-Length: " + std::to_string(size) + "\r\n"))) return;
      const std::string chunk(65536, 'a');
      for (size_t sent = 0; sent < size; sent += chunk.size()) {
        if (!writeAll(ssl,
                      std::string_view(chunk).substr(0, std::min(chunk.size(), size - sent)))) {
          return;
        }
      }
    });
    const HttpOutcome outcome = SendHttps(request("POST", server.url("/key")));
    if (size <= kMaxBodyBytes) {
      EXPECT_EQ(response(outcome).body.size(), size);
    } else {
      expectFailure(outcome, FailureKind::Other);
    }
  }
}

TEST_F(HttpsTest, GzipBodyThatInflatesPastTheBoundFails) {
  // 64 MiB of zeros in about 64 KiB.
  const std::string bomb = gzip(std::string(64 * kMaxBodyBytes, '\0'));
  RawTlsServer server(*leaf_, [&bomb](SSL* ssl) {
    writeAll(ssl, head(200, "Content-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(bomb.size()) + "\r\n") +
                      bomb);
  });
  expectFailure(SendHttps(request("POST", server.url("/key"))), FailureKind::Other);
}

// Only gzip is asked for and inflated; a body in any other coding comes as it
// was sent, for the caller's decoding to judge.
TEST_F(HttpsTest, OnlyTheCodingAskedForIsInflated) {
  // More than one buffer of zlib's output, so that inflating runs in steps.
  std::string text = "{\"token\":\"";
  for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i * 7919 % 1000);
  text += "\"}";
  const std::string packed = gzip(text);
  std::string deflated(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf deflated_size = static_cast<uLongf>(deflated.size());
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &deflated_size,
                     reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
            Z_OK);
  deflated.resize(deflated_size);
  std::string corrupt = packed;
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  struct Case {
    const char* what;
    std::string coding_lines;  // the Content-Encoding header lines
    std::string body;          // as sent
    // The body the caller gets; none: gzip that breaks off, an answer cut
    // after what inflated, for the caller's decoding to judge.
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"gzip", "Content-Encoding: gzip\r\n", packed, text},
      {"gzip in capitals, blanks around", "Content-Encoding:  GZIP \r\n", packed, text},
      {"gzip, then bytes after its end", "Content-Encoding: gzip\r\n", packed + "trailing", text},
      {"gzip that does not inflate", "Content-Encoding: gzip\r\n", corrupt, std::nullopt},
      {"deflate", "Content-Encoding: deflate\r\n", deflated, deflated},
      {"gzip then deflate", "Content-Encoding: gzip, deflate\r\n", packed, packed},
      {"gzip twice", "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", packed, packed},
      {"zstd", "Content-Encoding: zstd\r\n", std::string("\x28\xb5\x2f\xfd\x20\x02\x11\0\0{}", 11),
       std::string("\x28\xb5\x2f\xfd\x20\x02\x11\0\0{}", 11)},
      {"a coding no one knows", "Content-Encoding: x-elvano\r\n", text, text},
      {"no coding", "", text, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawTlsServer server(*leaf_, [&c](SSL* ssl) {
      writeAll(ssl, head(200, c.coding_lines + "Content-Length: " + std::to_string(c.body.size()) +
                                  "\r\n") +
                        c.body);
    });
    const HttpOutcome outcome = SendHttps(request("POST", server.url("/key")));
    if (c.read) {
      // Compared whole, shown by size: the bodies are long.
      EXPECT_EQ(response(outcome).body.size(), c.read->size());
      EXPECT_TRUE(response(outcome).body == *c.read);
    } else {
      EXPECT_EQ(response(outcome).status, 200);
      EXPECT_TRUE(response(outcome).cut);
      EXPECT_FALSE(response(outcome).body == text);
    }
  }
}

// A body dripped a byte at a time never stalls the exchange; the bound on the
// whole request ends it.
TEST_F(HttpsTest, WholeRequestEndsWithinItsBound) {
  RawTlsServer server(*leaf_, [](SSL* ssl) {
    if (!writeAll(ssl, head(200, "Content-Length: 1000\r\n"))) return;
    // Dripping for far longer than the bound: only the bound can end it in time.
    for (int i = 0; i < 300 && writeAll(ssl, "x"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const HttpOutcome outcome =
      detail::SendHttpsWithin(request("POST", server.url("/key")), std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - start;
  expectFailure(outcome, FailureKind::Other);
  EXPECT_TRUE(std::get<TransportFailure>(outcome).timeout);
  EXPECT_GE(took, std::chrono::seconds(2));
  // Generous for a loaded machine; the drip alone would last 30 s.
  EXPECT_LT(took, std::chrono::seconds(12));
}

TEST_F(HttpsTest, OffersOnlyHttp11DuringTheHandshake) {
  TestServer server(*leaf_);
  ASSERT_EQ(response(SendHttps(request("POST", server.url("/status/200")))).status, 200);
  EXPECT_THAT(server.alpnOffers(), ElementsAre("http/1.1"));
}

TEST_F(HttpsTest, EachRequestUsesItsOwnConnection) {
  TestServer server(*leaf_);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(response(SendHttps(request("POST", server.url("/status/200")))).status, 200);
  }
  // One handshake per request: nothing is kept from the first one.
  EXPECT_EQ(server.alpnOffers().size(), 2u);
}

TEST_F(HttpsTest, CertificateFromAnotherAuthorityIsRefused) {
  TestServer server(*leaf_);
  testing::TestCa stranger;
  env_.Set("SSL_CERT_FILE", stranger.cert_path());
  expectFailure(SendHttps(request("POST", server.url("/status/200"))), FailureKind::Other);
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpsTest, CertificateForAnotherHostIsRefusedBeforeAnythingIsSent) {
  TestServer server(ca_->Issue({"DNS:service.example"}));
  // An address, and a name that the transport looks up itself before handing
  // libcurl the address: the name is what the certificate must be valid for.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    expectFailure(SendHttps(request("POST", server.url("/status/200", host))), FailureKind::Other);
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpsTest, RefusedConnectionIsOther) {
  const std::string url = "https://127.0.0.1:" + std::to_string(closedPort()) + "/key";
  expectFailure(SendHttps(request("POST", url)), FailureKind::Other);
}

TEST_F(HttpsTest, PlainHttpUrlIsRefused) {
  TestServer server(*leaf_);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/status/200";
  expectFailure(SendHttps(request("POST", url)), FailureKind::Other);
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpsTest, UnresolvableHostIsANameResolutionFailureAndFailsFast) {
  const auto start = std::chrono::steady_clock::now();
  const HttpOutcome outcome = SendHttps(request("POST", "https://elvano-test.invalid/key"));
  expectFailure(outcome, FailureKind::NameResolution);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HttpsTest, ProxyInTheEnvironmentIsIgnored) {
  TestServer server(*leaf_);
  const std::string dead = "http://127.0.0.1:" + std::to_string(closedPort());
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    env_.Set(name, dead);
  }
  EXPECT_EQ(response(SendHttps(request("POST", server.url("/status/200")))).status, 200);
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(HttpsTest, RedirectToPlainHttpFails) {
  TestServer server(*leaf_);
  expectFailure(
      SendHttps(request("GET", server.url("/redirect/302?to=http://127.0.0.1:PORT/echo"))),
      FailureKind::Other);
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(HttpsTest, RedirectToAnotherHostIsFollowedWithoutTheCredentials) {
  TestServer server(*leaf_);
  const HttpOutcome outcome =
      SendHttps(request("PUT", server.url("/redirect/307?to=https://localhost:PORT/echo"), "B"));
  EXPECT_EQ(response(outcome).status, 200);
  EXPECT_EQ(response(outcome).body, "PUT B");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].header("Authorization").has_value());
  EXPECT_EQ(seen[1].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
}

TEST_F(HttpsTest, RedirectOnTheSameHostKeepsTheCredentials) {
  TestServer server(*leaf_);
  EXPECT_EQ(response(SendHttps(request("GET", server.url("/hop/2")))).status, 200);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_TRUE(s.header("Authorization").has_value()) << s.path;
}

TEST_F(HttpsTest, TenRequestsInARowAtMost) {
  TestServer server(*leaf_);
  // Nine redirects: the tenth request gets the answer.
  EXPECT_EQ(response(SendHttps(request("GET", server.url("/hop/9")))).body, "end");
  EXPECT_EQ(server.seen().size(), 10u);
}

TEST_F(HttpsTest, RedirectAnswerToTheTenthRequestFails) {
  TestServer server(*leaf_);
  expectFailure(SendHttps(request("GET", server.url("/hop/10"))), FailureKind::Other);
  EXPECT_EQ(server.seen().size(), 10u);
}

TEST_F(HttpsTest, RedirectLoopFailsAfterTenRequests) {
  TestServer server(*leaf_);
  expectFailure(SendHttps(request("GET", server.url("/loop"))), FailureKind::Other);
  EXPECT_EQ(server.seen().size(), 10u);
}

TEST_F(HttpsTest, RedirectWithoutLocationIsAnOrdinaryAnswer) {
  TestServer server(*leaf_);
  EXPECT_EQ(response(SendHttps(request("PUT", server.url("/redirect/302"), "{}"))).status, 302);
  EXPECT_EQ(server.seen().size(), 1u);
}

struct MethodCase {
  const char* method;
  int status;
  const char* echoed;  // what the redirect target saw: method and body
};

class RedirectMethodTest : public HttpsTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(RedirectMethodTest, MethodAndBodyAfterRedirect) {
  const MethodCase& c = GetParam();
  TestServer server(*leaf_);
  HttpRequest r =
      request(c.method, server.url("/redirect/" + std::to_string(c.status) + "?to=/echo"), "BODY");
  r.headers = {{"Content-Type", "application/json"}};
  const HttpOutcome outcome = SendHttps(r);
  EXPECT_EQ(response(outcome).status, 200);
  EXPECT_EQ(response(outcome).body, c.echoed);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  const bool has_body = std::string(c.echoed).ends_with("BODY");
  EXPECT_EQ(seen[1].header("Content-Type").has_value(), has_body);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RedirectMethodTest,
    ::testing::Values(MethodCase{"PUT", 301, "PUT BODY"}, MethodCase{"PUT", 302, "PUT BODY"},
                      MethodCase{"PUT", 303, "GET "}, MethodCase{"PUT", 307, "PUT BODY"},
                      MethodCase{"PUT", 308, "PUT BODY"}, MethodCase{"POST", 301, "GET "},
                      MethodCase{"POST", 302, "GET "}, MethodCase{"POST", 307, "POST BODY"},
                      MethodCase{"PATCH", 303, "GET "}, MethodCase{"PATCH", 308, "PATCH BODY"}),
    [](const ::testing::TestParamInfo<MethodCase>& param) {
      return std::string(param.param.method) + std::to_string(param.param.status);
    });

// What libcurl gave back through its free callback during one request: the
// blocks are seen once wiped, just before the heap has them again.
struct FreedByLibcurl {
  static inline std::string needle;  // set before the request
  static inline std::atomic<int> holding{0};
  static inline std::mutex mutex;
  static inline std::vector<std::size_t> sizes;

  static void observe(const void* block, std::size_t size) {
    const std::string_view bytes(static_cast<const char*>(block), size);
    if (bytes.find(needle) != std::string_view::npos) ++holding;
    std::lock_guard lock(mutex);
    sizes.push_back(size);
  }
};

TEST_F(HttpsTest, EveryBlockLibcurlFreesIsWipedFirstAuthorizationIncluded) {
  TestServer server(*leaf_);
  const HttpRequest r = request("PUT", server.url("/status/200"), std::string("the body"));
  FreedByLibcurl::needle = "Basic " + base64("machine-01:token-secret");
  // libcurl's copy of our header line, in a block of its own.
  const std::size_t header_line =
      std::string("Authorization: ").size() + FreedByLibcurl::needle.size() + 1;
  platform::ObserveWipedBlocksForTesting(FreedByLibcurl::observe);
  const HttpOutcome outcome = SendHttps(r);
  platform::ObserveWipedBlocksForTesting(nullptr);

  ASSERT_EQ(response(outcome).status, 200);
  EXPECT_EQ(server.seen().back().header("Authorization"), FreedByLibcurl::needle);
  EXPECT_EQ(FreedByLibcurl::holding.load(), 0);
  EXPECT_THAT(FreedByLibcurl::sizes, ::testing::Contains(header_line));
}

TEST(PrepareSslContext, ReceivedPlaintextIsWipedFromOpenSslsBuffers) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(SSL_CTX_get_options(ctx) & SSL_OP_CLEANSE_PLAINTEXT, 0u);
  EXPECT_TRUE(detail::PrepareSslContext(ctx));
  EXPECT_NE(SSL_CTX_get_options(ctx) & SSL_OP_CLEANSE_PLAINTEXT, 0u);
  SSL_CTX_free(ctx);
}

TEST(ClassifyLookup, FromTheOneLookupOfTheRequest) {
  struct Row {
    const char* what;
    int code;  // getaddrinfo's
    int took_ms;
    int timeout_s;  // resolv.conf's
    int servers;
    TransportFailure expected;
  };
  const Row rows[] = {
      {"no such name", EAI_NONAME, 20, 5, 1, {FailureKind::NameResolution, false, false}},
      {"no address of that kind",
       EAI_NODATA,
       20,
       5,
       1,
       {FailureKind::NameResolution, false, false}},
      {"no name server reachable", EAI_AGAIN, 2, 1, 1, {FailureKind::NameResolution, true, false}},
      {"answered SERVFAIL", EAI_AGAIN, 2900, 5, 1, {FailureKind::NameResolution, true, false}},
      {"one silent server", EAI_AGAIN, 3004, 3, 1, {FailureKind::NameResolution, true, true}},
      {"three silent servers", EAI_AGAIN, 9010, 3, 3, {FailureKind::NameResolution, true, true}},
      {"second of three silent", EAI_AGAIN, 2001, 3, 3, {FailureKind::NameResolution, true, true}},
      {"resolver failure", EAI_FAIL, 20, 5, 1, {FailureKind::NameResolution, false, false}},
  };
  for (const Row& row : rows) {
    const TransportFailure got = detail::ClassifyLookup(lookup_detail::AnswerOf(
        lookup_detail::StatusOfGetAddrInfo(row.code), std::chrono::milliseconds(row.took_ms),
        lookup_detail::ShortestQueryWait(row.timeout_s, row.servers)));
    EXPECT_EQ(got.kind, row.expected.kind) << row.what;
    EXPECT_EQ(got.temporary, row.expected.temporary) << row.what;
    EXPECT_EQ(got.timeout, row.expected.timeout) << row.what;
  }
  // Found by the lookup, then not reached by name: passing.
  const TransportFailure found = detail::ClassifyLookup(LookupAnswer::Found);
  EXPECT_TRUE(found.temporary);
  EXPECT_FALSE(found.timeout);
  // Still running at the deadline.
  const TransportFailure late = detail::ClassifyLookup(LookupAnswer::TimedOut);
  EXPECT_TRUE(late.temporary);
  EXPECT_TRUE(late.timeout);
}

TEST(ClassifyCurlResult, Table) {
  struct Row {
    CURLcode code;
    bool resolved;
    TransportFailure expected;
  };
  const Row rows[] = {
      {CURLE_COULDNT_RESOLVE_HOST, false, {FailureKind::NameResolution, false, false}},
      {CURLE_OPERATION_TIMEDOUT, false, {FailureKind::NameResolution, true, true}},
      {CURLE_OPERATION_TIMEDOUT, true, {FailureKind::Other, false, true}},
      {CURLE_URL_MALFORMAT, false, {FailureKind::Address, false, false}},
      {CURLE_COULDNT_CONNECT, true, {FailureKind::Other, false, false}},
      {CURLE_PEER_FAILED_VERIFICATION, true, {FailureKind::Other, false, false}},
      {CURLE_SSL_CONNECT_ERROR, true, {FailureKind::Other, false, false}},
      {CURLE_GOT_NOTHING, true, {FailureKind::Other, false, false}},
      {CURLE_RECV_ERROR, true, {FailureKind::Other, false, false}},
  };
  for (const Row& row : rows) {
    const TransportFailure got = detail::ClassifyCurlResult(row.code, row.resolved);
    EXPECT_EQ(got.kind, row.expected.kind) << row.code;
    EXPECT_EQ(got.temporary, row.expected.temporary) << row.code;
    EXPECT_EQ(got.timeout, row.expected.timeout) << row.code;
  }
}

// The transport's lines in the support trace, collected from a sink.
class TraceTest : public HttpsTest {
 protected:
  void SetUp() override {
    HttpsTest::SetUp();
    trace::Start([this](std::string_view line) {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.emplace_back(line);
      return true;
    });
  }
  void TearDown() override {
    trace::Stop();
    // Whatever a test sent, no line holds a credential in any form.
    const std::string pair = std::string(kUser) + ":" + kPassword;
    for (const std::string& line : lines()) {
      for (const std::string& secret : {std::string(kPassword), pair, base64(pair),
                                        std::string("Authorization"), std::string("Basic ")}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
      }
    }
    HttpsTest::TearDown();
  }

  static constexpr const char* kUser = "machine-01";
  static constexpr const char* kPassword = "token-secret";

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  // The lines of one event.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.find("\"event\":\"" + name + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // The one line of an event.
  std::string event(const std::string& name) {
    const std::vector<std::string> found = events(name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? std::string() : found[0];
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

MATCHER_P(Holds, text, "holds " + std::string(text)) { return arg.find(text) != std::string::npos; }

TEST_F(TraceTest, RequestLineHoldsMethodUrlStatusBytesAndTheFiveTimings) {
  TestServer server(*leaf_);
  HttpRequest r = request("PUT", server.url("/echo?who=x"), "the body");
  r.headers = {{"Api-Version", "2"}, {"Content-Type", "application/json"}};
  ASSERT_EQ(response(SendHttps(r)).body, "PUT the body");

  const std::string line = event("request");
  const std::string port = std::to_string(server.port());
  EXPECT_THAT(line, Holds(R"("library":"libcurl","method":"PUT")"));
  // Scheme, host, port and path: the query is left out.
  EXPECT_THAT(line, Holds(R"("url":"https://127.0.0.1:)" + port + R"(/echo",)"));
  EXPECT_THAT(line, Holds(R"("headers":"Api-Version,Content-Type","credentials":true)"));
  EXPECT_THAT(line, Holds(R"("status":200,"received_bytes":12,"sent_bytes":)"));
  for (const char* timing : {"lookup_ms", "connect_ms", "tls_ms", "first_byte_ms", "total_ms"}) {
    EXPECT_TRUE(std::regex_search(
        line, std::regex(std::string("\"") + timing + R"(":[0-9]+\.[0-9]{3}[,}])")))
        << timing << " in " << line;
  }
  // Head and body went out: more than the 8 body bytes.
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(line, sent, std::regex(R"("sent_bytes":([0-9]+))")));
  EXPECT_GT(std::stoul(sent[1]), 100u);
  EXPECT_TRUE(events("transport_failure").empty());
}

TEST_F(TraceTest, RedirectHopShowsWhetherTheCredentialsWentAlong) {
  TestServer server(*leaf_);
  const std::string port = std::to_string(server.port());
  // Another host: dropped.
  ASSERT_EQ(response(SendHttps(request(
                         "PUT", server.url("/redirect/307?to=https://localhost:PORT/echo"), "B")))
                .status,
            200);
  const std::string hop = event("redirect");
  EXPECT_THAT(hop, Holds(R"("from":"https://127.0.0.1:)" + port + R"(/redirect/307",)"));
  EXPECT_THAT(hop, Holds(R"("to":"https://localhost:)" + port +
                         R"(/echo","status":307,"credentials":false)"));
  const std::vector<std::string> sent = events("request");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[0], Holds(R"("credentials":true,"status":307)"));
  EXPECT_THAT(sent[1], Holds(R"("credentials":false,"status":200)"));

  // The same host: kept.
  ASSERT_EQ(response(SendHttps(request("GET", server.url("/hop/1")))).status, 200);
  EXPECT_THAT(events("redirect").back(), Holds(R"("status":302,"credentials":true)"));
}

TEST_F(TraceTest, FailureShowsTheLibraryCodeAndTextOrOurOwnReason) {
  struct Case {
    const char* what;
    std::function<HttpOutcome()> send;
    std::vector<std::string> request_holds;  // in the last request line, if any
    std::string failure_holds;               // in the transport_failure line
  };
  TestServer server(*leaf_);
  const std::string bomb = gzip(std::string(8 * kMaxBodyBytes, '\0'));
  RawTlsServer big(*leaf_, [&bomb](SSL* ssl) {
    writeAll(ssl, head(200, "Content-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(bomb.size()) + "\r\n") +
                      bomb);
  });
  const std::string refused = "https://127.0.0.1:" + std::to_string(closedPort()) + "/key";
  const Case cases[] = {
      {"refused connection",
       [&] { return SendHttps(request("POST", refused)); },
       {R"("error_code":7,"error_text":"Couldn't connect to server")",
        R"("system_error":"Connection refused")"},
       R"("kind":"other","temporary":false,"timeout":false})"},
      {"untrusted certificate",
       [&] {
         testing::TestCa stranger;
         ScopedEnv env;
         env.Set("SSL_CERT_FILE", stranger.cert_path());
         return SendHttps(request("POST", server.url("/status/200")));
       },
       {R"("error_code":60,)", R"("error_detail":"SSL certificate problem: )"},
       R"("kind":"other")"},
      {"answer over 1 MiB",
       [&] { return SendHttps(request("POST", big.url("/key"))); },
       {R"("error_code":23,)", R"("reason":"answer body over 1 MiB")"},
       R"("kind":"other")"},
      {"redirect loop",
       [&] { return SendHttps(request("GET", server.url("/loop"))); },
       {R"("status":302)"},
       R"("reason":"redirect limit: 10 requests in a row")"},
      {"redirect to plain http",
       [&] { return SendHttps(request("GET", server.url("/redirect/302?to=http://x.example/k"))); },
       {R"("status":302)"},
       R"x("reason":"Location refused: not https (http)")x"},
      {"header with a line break",
       [&] {
         HttpRequest r = request("POST", server.url("/status/200"));
         r.headers = {{"Ctx", "a\r\nAuthorization: Basic eDp5"}};
         return SendHttps(r);
       },
       {},
       R"("reason":"header refused: a name or value holds CR, LF or NUL")"},
      {"URL with user info",
       [&] {
         return SendHttps(request("POST", "https://machine-01:token-secret@127.0.0.1:" +
                                              std::to_string(server.port()) + "/key"));
       },
       {},
       R"("kind":"address","temporary":false,"timeout":false,"reason":"URL refused: )"},
      {"host that does not exist",
       [&] { return SendHttps(request("POST", "https://elvano-test.invalid/key")); },
       {R"("status":0)", R"("reason":"name lookup: EAI_)"},
       R"("kind":"name_resolution")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before_requests = events("request").size();
    const std::size_t before_failures = events("transport_failure").size();
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(c.send()));
    const std::vector<std::string> requests = events("request");
    if (!c.request_holds.empty()) {
      ASSERT_GT(requests.size(), before_requests);
      for (const std::string& text : c.request_holds) {
        EXPECT_THAT(requests.back(), Holds(text));
      }
    } else {
      EXPECT_EQ(requests.size(), before_requests) << "nothing was sent";
    }
    const std::vector<std::string> failures = events("transport_failure");
    ASSERT_EQ(failures.size(), before_failures + 1);
    EXPECT_THAT(failures.back(), Holds(c.failure_holds));
  }
  // The lookup of the name that does not exist, with the resolver's reason.
  EXPECT_THAT(event("lookup"), Holds(R"("host":"elvano-test.invalid","answer":"no_such_name")"));
}

TEST_F(TraceTest, NoLineHoldsACredentialOrABody) {
  // The credentials go in the header and come back in the answer body; the
  // fixture's end checks every line for them.
  TestServer server(*leaf_);
  const std::string secret_body = std::string("{\"password\":\"") + kPassword + "\"}";
  ASSERT_EQ(response(SendHttps(request("POST", server.url("/echo"), secret_body))).status, 200);
  ASSERT_EQ(
      response(SendHttps(request("PUT", server.url("/redirect/307?to=https://localhost:PORT/echo"),
                                 secret_body)))
          .status,
      200);
  EXPECT_EQ(events("request").size(), 3u);
  for (const std::string& line : lines()) EXPECT_EQ(line.find("password"), std::string::npos);
}

}  // namespace
}  // namespace elvano::transport
