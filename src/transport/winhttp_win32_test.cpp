// The WinHTTP half: how its errors become transport failures, and requests
// that fail before or at the connection.
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <winhttp.h>

#include <variant>

#include "transport/client.h"
#include "transport/https.h"

namespace elvano::transport {
namespace {

// Each row gives a WinHTTP error code, whether the host name had already been resolved, and the
// failure it must map to. The same timeout code is a NameResolution failure before resolution and
// an Other failure after it.
TEST(ClassifyWinHttpError, Table) {
  struct Row {
    unsigned long error;
    bool resolved;
    TransportFailure expected;
  };
  const Row rows[] = {
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, false, {FailureKind::NameResolution, true, false}},
      {ERROR_WINHTTP_TIMEOUT, false, {FailureKind::NameResolution, true, true}},
      {ERROR_WINHTTP_TIMEOUT, true, {FailureKind::Other, false, true}},
      {ERROR_WINHTTP_INVALID_URL, false, {FailureKind::Address, false, false}},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, false, {FailureKind::Address, false, false}},
      {ERROR_WINHTTP_CANNOT_CONNECT, true, {FailureKind::Other, false, false}},
      {ERROR_WINHTTP_CONNECTION_ERROR, true, {FailureKind::Other, false, false}},
      {ERROR_WINHTTP_SECURE_FAILURE, true, {FailureKind::Other, false, false}},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, true, {FailureKind::Other, false, false}},
  };
  for (const Row& row : rows) {
    // Only kind, temporary and timeout are compared; streaming row.error into each check puts the
    // failing row's code in the report.
    const TransportFailure got = detail::ClassifyWinHttpError(row.error, row.resolved);
    EXPECT_EQ(got.kind, row.expected.kind) << row.error;
    EXPECT_EQ(got.temporary, row.expected.temporary) << row.error;
    EXPECT_EQ(got.timeout, row.expected.timeout) << row.error;
  }
}

// Builds a PUT with credentials, one header and a JSON body, so the tests below differ only in the
// URL they send to.
HttpRequest Put(const std::string& url) {
  return HttpRequest{"PUT", url, "alice", "pw", {{"Api-Version", "2.0"}}, std::string("{}")};
}

// Only the outcome's alternative is checked: a plain-http URL must give a TransportFailure, not a
// response.
TEST(SendHttpsWin32, PlainHttpIsRefusedBeforeAnythingIsSent) {
  const HttpOutcome outcome = SendHttps(Put("http://127.0.0.1:9/machines/"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
}

// A port on which nothing listens: a free one, found by binding and closing.
TEST(SendHttpsWin32, RefusedConnectionIsAnOtherFailure) {
  // Winsock must be started before socket(). The probe is bound to loopback with sin_port left at
  // zero, so the system picks a free port, which getsockname then writes back into address.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // sin_port is in network order, so it is converted before it goes into the URL; closing the
  // probe frees the port again.
  const int port = ntohs(address.sin_port);
  closesocket(probe);
  WSACleanup();

  const HttpOutcome outcome =
      SendHttps(Put("https://127.0.0.1:" + std::to_string(port) + "/machines/"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
  // A refused connection must be classified as Other and not as a timeout.
  EXPECT_EQ(std::get<TransportFailure>(outcome).kind, FailureKind::Other);
  EXPECT_FALSE(std::get<TransportFailure>(outcome).timeout);
}

TEST(SendHttpsWin32, UrlWithoutSchemeIsAnAddressFailure) {
  // Without a scheme the URL must come back as an Address failure, the kind the table gives
  // INVALID_URL and UNRECOGNIZED_SCHEME.
  const HttpOutcome outcome = SendHttps(Put("localhost/machines/"));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
  EXPECT_EQ(std::get<TransportFailure>(outcome).kind, FailureKind::Address);
}

}  // namespace
}  // namespace elvano::transport
