// libcurl half of the HTTPS transport. One easy handle, hence one connection,
// per request; redirects are followed by FollowRedirects, one fresh handle per
// request of the chain.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/https.h"
#include "platform/https_internal.h"

namespace elvano::platform {

namespace https_detail {

// How a libcurl result becomes a transport failure. name_resolved tells
// whether the host name had been turned into an address when the transfer
// ended (libcurl then knows the peer's address).
//
//   CURLE_COULDNT_RESOLVE_HOST               NameResolution (the threaded
//                                            resolver does not say whether
//                                            the failure was passing)
//   CURLE_OPERATION_TIMEDOUT, not resolved   NameResolution, temporary+timeout
//   CURLE_OPERATION_TIMEDOUT, resolved       Other, timeout (connect 30 s or
//                                            no byte for 60 s)
//   CURLE_URL_MALFORMAT                      Address (a URL that cannot be
//                                            used as written)
//   anything else: refused or reset connection, TLS handshake, untrusted
//   certificate or one for another host, connection closed before the
//   answer, bad content encoding, out of memory, ...   Other
TransportFailure ClassifyCurlResult(int code, bool name_resolved) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {FailureKind::NameResolution, false, false};
    case CURLE_OPERATION_TIMEDOUT:
      if (!name_resolved) return {FailureKind::NameResolution, true, true};
      return {FailureKind::Other, false, true};
    case CURLE_URL_MALFORMAT:
      return {FailureKind::Address, false, false};
    default:
      return {FailureKind::Other, false, false};
  }
}

}  // namespace https_detail

namespace {

using https_detail::SingleAnswer;
using https_detail::SingleOutcome;

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;

// Global initialisation happens at the first request, never at program start:
// a run that sends nothing (--help) initialises neither libcurl nor TLS.
bool ensureGlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Trust OpenSSL's default verify paths (SSL_CERT_FILE / SSL_CERT_DIR when set,
// else the system store) instead of the CA bundle path compiled into libcurl.
CURLcode useDefaultVerifyPaths(CURL*, void* ssl_ctx, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) == 1
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool hasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (header.first == name) return true;  // names are canonical here
  }
  return false;
}

bool appendHeader(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

SingleOutcome sendOnce(const HttpRequest& request) {
  const TransportFailure failed{};
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return failed;
  CURL* h = handle.get();

  // Headers: the caller's, and the removal of libcurl's own Accept, Expect and
  // form Content-Type. An empty value is written "Name;" for libcurl.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    if (!appendHeader(headers, value.empty() ? name + ";" : name + ": " + value)) return failed;
  }
  if (!hasHeader(request, "Accept") && !appendHeader(headers, "Accept:")) return failed;
  if (!appendHeader(headers, "Expect:")) return failed;
  if (!hasHeader(request, "Content-Type") && !appendHeader(headers, "Content-Type:")) {
    return failed;
  }

  std::string body;
  bool ok = true;
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };

  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // A fresh connection, nothing kept: no reuse, no cookies, no TLS session.
  set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  // HTTP/1.1 only: ALPN then offers http/1.1 alone.
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // TLS 1.2 or 1.3, peer and host name always verified against OpenSSL's
  // default trust store.
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useDefaultVerifyPaths));
  // Never a proxy, whatever the environment says.
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  // gzip offered and inflated.
  set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip"));
  // Bounds: connecting, and an exchange where no byte moves for 60 s.
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds));

  if (!request.user.empty() || !request.password.empty()) {
    set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC));
    set(curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str()));
  }

  if (request.method == "GET" && !request.body) {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else {
    // The body, or an empty one: Content-Length is always sent, 0 for none.
    const char* data = request.body ? request.body->data() : "";
    const size_t size = request.body ? request.body->size() : 0;
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, data));
    if (request.method != "POST") {
      set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  }
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body));
  if (!ok) return failed;

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    // The lookup finished when libcurl timed it or knows the peer's address.
    char* ip = nullptr;
    curl_off_t lookup_us = 0;
    const bool resolved =
        (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
         *ip != '\0') ||
        (curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us) == CURLE_OK && lookup_us > 0);
    return https_detail::ClassifyCurlResult(result, resolved);
  }

  SingleAnswer answer;
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return failed;
  answer.status = static_cast<int>(status);
  answer.body = std::move(body);
  curl_header* location = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    answer.location = location->value;
  }
  return answer;
}

}  // namespace

HttpOutcome SendHttps(const HttpRequest& request) {
  if (!ensureGlobalInit()) return TransportFailure{};
  return https_detail::FollowRedirects(request, sendOnce);
}

}  // namespace elvano::platform
