// libcurl half of the HTTPS transport. One easy handle, hence one connection,
// per request; redirects are followed by FollowRedirects, one fresh handle per
// request of the chain.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.h"
#include "transport/client.h"
#include "transport/https.h"
#include "transport/trace_events.h"

namespace elvano::transport {

namespace detail {

// How a libcurl result becomes a transport failure. name_resolved tells
// whether the host name had been turned into an address when the transfer
// ended (libcurl then knows the peer's address).
//
//   CURLE_COULDNT_RESOLVE_HOST               NameResolution (libcurl does
//                                            not say whether the failure was
//                                            passing; SendOne looks a name
//                                            up itself and hands libcurl the
//                                            addresses, so this is libcurl's
//                                            own lookup of a host SendOne
//                                            left to it)
//   CURLE_OPERATION_TIMEDOUT, not resolved   NameResolution, temporary+timeout
//   CURLE_OPERATION_TIMEDOUT, resolved       Other, timeout (connect 30 s,
//                                            no byte for 60 s, or the whole
//                                            request past its bound)
//   CURLE_URL_MALFORMAT                      Address (a URL that cannot be
//                                            used as written)
//   anything else: refused or reset connection, TLS handshake, untrusted
//   certificate or one for another host, connection closed before the
//   answer, bad content encoding, out of memory, ...   Other
TransportFailure ClassifyCurlResult(int code, bool name_resolved) {
  const auto result = static_cast<CURLcode>(code);
  if (result == CURLE_OPERATION_TIMEDOUT) return TimeoutFailure(name_resolved);
  if (result == CURLE_COULDNT_RESOLVE_HOST) return {FailureKind::NameResolution, false, false};
  return {result == CURLE_URL_MALFORMAT ? FailureKind::Address : FailureKind::Other, false, false};
}

}  // namespace detail

namespace {

using platform::LookupAnswer;
using platform::LookUpName;
using platform::NameLookup;

using detail::SingleAnswer;
using detail::SingleOutcome;

constexpr long kConnectTimeoutSeconds = static_cast<long>(detail::kConnectBound.count());
constexpr long kStallSeconds = static_cast<long>(detail::kStallBound.count());

// libcurl, libssl and zlib are loaded at the first request, never at program start:
// a run that sends nothing (--help) neither maps them nor initialises TLS, and
// starts as fast as a program that only prints.
struct Library {
  CURLcode (*global_init_mem)(long, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                              curl_strdup_callback, curl_calloc_callback);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLHcode (*easy_header)(CURL*, const char*, size_t, unsigned int, int, curl_header**);
  void (*easy_cleanup)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  const char* (*easy_strerror)(CURLcode);
  int (*set_default_verify_paths)(void*);              // OpenSSL's SSL_CTX_set_default_verify_paths
  std::uint64_t (*set_options)(void*, std::uint64_t);  // SSL_CTX_set_options (a function in 3.x)
  // zlib's, for a gzip answer (libcurl decodes no answer itself).
  int (*inflate_init2)(z_stream*, int, const char*, int);
  int (*inflate)(z_stream*, int);
  int (*inflate_end)(z_stream*);
};

// Why the library could not be loaded, for the trace.
std::string& loadFailure() {
  static std::string text;
  return text;
}

template <class Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::unique_ptr<Library> loadLibrary() {
  void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (curl == nullptr) loadFailure() = dlerror();
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (ssl == nullptr) loadFailure() = dlerror();
  void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (zlib == nullptr) loadFailure() = dlerror();
  if (curl == nullptr || ssl == nullptr || zlib == nullptr) return nullptr;
  auto lib = std::make_unique<Library>();
  const bool bound = bind(curl, "curl_global_init_mem", lib->global_init_mem) &&
                     bind(curl, "curl_easy_init", lib->easy_init) &&
                     bind(curl, "curl_easy_setopt", lib->easy_setopt) &&
                     bind(curl, "curl_easy_perform", lib->easy_perform) &&
                     bind(curl, "curl_easy_getinfo", lib->easy_getinfo) &&
                     bind(curl, "curl_easy_header", lib->easy_header) &&
                     bind(curl, "curl_easy_cleanup", lib->easy_cleanup) &&
                     bind(curl, "curl_slist_append", lib->slist_append) &&
                     bind(curl, "curl_slist_free_all", lib->slist_free_all) &&
                     bind(curl, "curl_easy_strerror", lib->easy_strerror) &&
                     bind(ssl, "SSL_CTX_set_default_verify_paths", lib->set_default_verify_paths) &&
                     bind(ssl, "SSL_CTX_set_options", lib->set_options) &&
                     bind(zlib, "inflateInit2_", lib->inflate_init2) &&
                     bind(zlib, "inflate", lib->inflate) &&
                     bind(zlib, "inflateEnd", lib->inflate_end);
  // Every block libcurl allocates (request and answer buffers, header lists)
  // is wiped when it is freed or moved: they hold the Authorization value,
  // the token and the private key on their way.
  if (!bound || lib->global_init_mem(CURL_GLOBAL_DEFAULT, platform::WipingMalloc,
                                     platform::WipingFree, platform::WipingRealloc,
                                     platform::WipingStrdup, platform::WipingCalloc) != CURLE_OK) {
    loadFailure() = "libcurl.so.4 lacks a function this program calls, or did not start";
    return nullptr;
  }
  return lib;
}

// The loaded library, or null when it cannot be loaded (the request then fails).
const Library* library() {
  static const std::unique_ptr<Library> loaded = loadLibrary();
  return loaded.get();
}

// A gzip body inflated as it comes. What follows the end of the gzip stream
// is dropped.
class GzipBody {
 public:
  enum class Fed { Ok, TooLong, Corrupt };

  GzipBody() {
    // zlib's window holds what it inflated: its blocks are wiped when freed.
    stream_.zalloc = [](voidpf, uInt items, uInt size) -> voidpf {
      return platform::WipingCalloc(items, size);
    };
    stream_.zfree = [](voidpf, voidpf block) { platform::WipingFree(block); };
    ready_ = library()->inflate_init2(&stream_, 16 + MAX_WBITS, ZLIB_VERSION,
                                      static_cast<int>(sizeof stream_)) == Z_OK;
  }
  ~GzipBody() {
    if (ready_) library()->inflate_end(&stream_);
    platform::WipeMemory(out_, sizeof out_);
  }
  GzipBody(const GzipBody&) = delete;
  GzipBody& operator=(const GzipBody&) = delete;

  // Inflates `bytes` onto `body`, which may not grow past kMaxBodyBytes; the
  // bytes past the end of the stream count against that bound too.
  Fed feed(std::string_view bytes, platform::SecretText& body) {
    if (!ready_) return Fed::Corrupt;
    if (ended_) {
      after_end_ += bytes.size();
      return after_end_ > kMaxBodyBytes ? Fed::TooLong : Fed::Ok;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    char* const out = out_;
    // Until the input is spent and zlib holds no more output.
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = sizeof out_;
      const int status = library()->inflate(&stream_, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return Fed::Corrupt;
      const size_t made = sizeof out_ - stream_.avail_out;
      if (body.size() + made > kMaxBodyBytes) return Fed::TooLong;
      body.append(out, made);
      if (status == Z_STREAM_END) {
        ended_ = true;
        return feed(
            std::string_view(reinterpret_cast<const char*>(stream_.next_in), stream_.avail_in),
            body);
      }
      if (status == Z_BUF_ERROR) break;  // nothing more without more input
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return Fed::Ok;
  }

 private:
  z_stream stream_{};
  char out_[16384];  // what was inflated last, wiped when the body is done
  bool ready_ = false;
  bool ended_ = false;
  std::size_t after_end_ = 0;
};

// What the callbacks of one transfer share.
struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  platform::SecretText body;  // wiped as it grows and when it goes
  bool head_only = false;     // the transfer was ended once the head had come
  bool head_done = false;     // the head of the answer whose body is read came whole
  bool too_long = false;      // the body went past kMaxBodyBytes
  bool corrupt = false;       // a gzip body that does not inflate
  std::uint64_t received = 0;
  bool coding_read = false;        // the answer's coding was looked at
  std::unique_ptr<GzipBody> gzip;  // set when the answer is the gzip asked for
};

// True when the final answer's Content-Encoding is the one coding asked for.
bool isGzipAnswer(CURL* h) {
  curl_header* coding = nullptr;
  return library()->easy_header(h, "Content-Encoding", 0, CURLH_HEADER, -1, &coding) == CURLHE_OK &&
         coding->amount == 1 && detail::IsAskedCoding(coding->value);
}

// Appends body bytes, inflated when the answer is gzip; a body longer than
// kMaxBodyBytes ends the transfer, and so does gzip that does not inflate.
// libcurl decodes nothing itself: an answer in a coding not asked for comes
// as it was sent.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  transfer->received += bytes;
  if (!transfer->coding_read) {
    transfer->coding_read = true;
    if (isGzipAnswer(transfer->handle)) transfer->gzip = std::make_unique<GzipBody>();
  }
  if (transfer->gzip) {
    switch (transfer->gzip->feed(std::string_view(data, bytes), transfer->body)) {
      case GzipBody::Fed::Ok:
        return bytes;
      case GzipBody::Fed::TooLong:
        transfer->too_long = true;
        return 0;
      case GzipBody::Fed::Corrupt:
        transfer->corrupt = true;
        return 0;
    }
  }
  if (transfer->body.size() + bytes > kMaxBodyBytes) {
    transfer->too_long = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// At the end of the head of the final answer, ends the transfer unless the
// caller reads the body of that status: nothing then waits for a body that may
// never come.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line != "\r\n" && line != "\n") return bytes;
  long status = 0;
  if (library()->easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return bytes;
  }
  if (status < 200) return bytes;
  if (detail::WantsBody(*transfer->request, static_cast<int>(status))) {
    transfer->head_done = true;
    return bytes;
  }
  transfer->head_only = true;
  return 0;
}

// A host that SendOne looks up itself: a name in letters, digits, hyphens,
// dots and underscores, not an IPv4 address. Anything else (an address
// literal, a name libcurl turns into its ASCII form first) is left to libcurl.
bool isLookedUpHere(const std::string& host) {
  if (host.empty()) return false;
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
  in_addr address{};
  return plain && inet_pton(AF_INET, host.c_str(), &address) != 1;
}

// The CURLOPT_RESOLVE entry that gives libcurl the addresses found for the
// host and port: "host:port:addr,[v6addr],...".
std::string resolveEntry(const detail::Origin& origin, const std::vector<std::string>& addresses) {
  std::string entry = origin.host + ":" + std::to_string(origin.port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    const bool v6 = addresses[i].find(':') != std::string::npos;
    entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

CURLcode prepareSslContext(CURL*, void* ssl_ctx, void*) {
  return detail::PrepareSslContext(ssl_ctx) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct EasyDeleter {
  void operator()(CURL* h) const { library()->easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { library()->slist_free_all(l); }
};

bool hasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (header.first == name) return true;  // names are canonical here
  }
  return false;
}

bool appendHeader(std::unique_ptr<curl_slist, SlistDeleter>& list, const char* line) {
  // libcurl keeps its own copy, in a block that is wiped when freed.
  curl_slist* grown = library()->slist_append(list.get(), line);
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

bool appendHeader(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& line) {
  return appendHeader(list, line.c_str());
}

using Ms = std::chrono::duration<double, std::milli>;

// The timings, bytes and error texts libcurl kept of a finished transfer,
// into the report; `before` is the time spent before libcurl started (our
// own name lookup).
void readReport(CURL* h, CURLcode result, const char* error_buffer, double before,
                const Transfer& transfer, detail::RequestReport& report) {
  const auto at = [&](CURLINFO info, bool always) {
    curl_off_t us = 0;
    if (library()->easy_getinfo(h, info, &us) != CURLE_OK || (us <= 0 && !always)) return -1.0;
    return before + static_cast<double>(us) / 1000.0;
  };
  report.lookup_ms = at(CURLINFO_NAMELOOKUP_TIME_T, true);
  report.connect_ms = at(CURLINFO_CONNECT_TIME_T, false);
  report.tls_ms = at(CURLINFO_APPCONNECT_TIME_T, false);
  report.first_byte_ms = at(CURLINFO_STARTTRANSFER_TIME_T, false);
  report.total_ms = at(CURLINFO_TOTAL_TIME_T, true);
  long status = 0;
  if (library()->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    report.status = static_cast<int>(status);
  }
  long head = 0;
  curl_off_t body = 0;
  if (library()->easy_getinfo(h, CURLINFO_REQUEST_SIZE, &head) != CURLE_OK) head = 0;
  if (library()->easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &body) != CURLE_OK) body = 0;
  report.sent_bytes = static_cast<std::uint64_t>(head) + static_cast<std::uint64_t>(body);
  report.received_bytes = transfer.received;
  if (result != CURLE_OK && !transfer.head_only) {
    report.library_failed = true;
    report.library_code = result;
    report.library_text = library()->easy_strerror(result);
    report.library_detail = error_buffer;
    // The system's error, where the failure was the connection's. libcurl
    // keeps the last one it met, which after another failure (a malformed
    // chunk, headers over its bound) is a refused attempt at another address
    // of the host tried before the one that answered: a send or receive
    // failure shows it only when libcurl's own text names it.
    long os_error = 0;
    if (library()->easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
      const std::string system_text = std::strerror(static_cast<int>(os_error));
      const std::string_view said = error_buffer;
      const bool connection_failed =
          result == CURLE_COULDNT_CONNECT ||
          ((result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR) &&
           (said.find(system_text) != std::string_view::npos ||
            said.find("errno " + std::to_string(os_error)) != std::string_view::npos));
      if (connection_failed) report.system_error = system_text;
    }
  }
}

// True when the transfer broke off after the head of an answer whose body is
// read, on anything but our bounds: the answer stands with what arrived.
bool brokeAfterHead(CURLcode result, const Transfer& transfer) {
  return result != CURLE_OK && transfer.head_done && !transfer.too_long &&
         result != CURLE_OPERATION_TIMEDOUT;
}

// Our own reason for a transfer that libcurl ended on our bounds, or that
// broke off after the head.
std::string boundReason(CURLcode result, const Transfer& transfer,
                        const detail::RequestReport& report, detail::Clock::time_point deadline) {
  if (transfer.corrupt) return "answer body: gzip that does not inflate";
  if (transfer.too_long) return "answer body over 1 MiB";
  if (brokeAfterHead(result, transfer)) return "body cut: the answer is what arrived of it";
  if (result != CURLE_OPERATION_TIMEDOUT) return {};
  return detail::TimeoutReason(report.connect_ms >= 0, deadline);
}

SingleOutcome exchange(const HttpRequest& request, const platform::Secret& authorization,
                       detail::Clock::time_point deadline, detail::RequestReport& report) {
  const TransportFailure failed{};
  const detail::Clock::time_point start = detail::Clock::now();

  // The host name looked up once, here, within the time left: a failure is
  // classified from this one lookup, and libcurl is handed the addresses for
  // the URL's host and port, so it does not look the name up again. It still
  // sends the name (SNI, Host) and verifies the certificate against it.
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  if (const std::optional<detail::Origin> origin = detail::ParseOrigin(request.url);
      origin && isLookedUpHere(origin->host)) {
    const NameLookup found = LookUpName(origin->host, deadline);
    const double took = Ms(detail::Clock::now() - start).count();
    detail::TraceLookup(origin->host, found, took);
    if (found.answer != LookupAnswer::Found) {
      report.lookup_ms = took;
      report.reason = "name lookup: " + found.reason;
      return detail::ClassifyLookup(found.answer);
    }
    if (!found.addresses.empty() &&
        !appendHeader(resolve, resolveEntry(*origin, found.addresses))) {
      return failed;
    }
  }

  std::unique_ptr<CURL, EasyDeleter> handle(library()->easy_init());
  if (!handle) return failed;
  CURL* h = handle.get();

  // Headers: the credentials, the caller's, and the removal of libcurl's own
  // Accept, Expect and form Content-Type. An empty value is written "Name;" for libcurl.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // The credentials as one header built from all their bytes: libcurl's own
  // would stop at a NUL and leave out an empty pair. The line is sized ahead
  // and wiped when it goes, like libcurl's copy of it.
  if (request.send_credentials) {
    constexpr std::string_view kName = "Authorization: ";
    platform::SecretText line;
    line.reserve(kName.size() + authorization.size());
    line.append(kName).append(authorization.view());
    if (!appendHeader(headers, line.c_str())) return failed;
  }
  for (const auto& [name, value] : request.headers) {
    if (!appendHeader(headers, value.empty() ? name + ";" : name + ": " + value)) return failed;
  }
  if (!hasHeader(request, "Accept") && !appendHeader(headers, "Accept:")) return failed;
  if (!appendHeader(headers, "Expect:")) return failed;
  if (!hasHeader(request, "Content-Type") && !appendHeader(headers, "Content-Type:")) {
    return failed;
  }

  Transfer transfer;
  transfer.handle = h;
  transfer.request = &request;
  const std::string user_agent = detail::UserAgent();
  bool ok = true;
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };

  // libcurl gets the URL in the one plain form that this transport wrote
  // from its own parse, so it cannot read another host or path into it.
  const std::optional<detail::Target> target = detail::ParseTarget(request.url);
  if (!target) return failed;
  const std::string url = detail::TargetUrl(*target);
  set(library()->easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(library()->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(library()->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(library()->easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // A fresh connection, nothing kept: no reuse, no cookies, no TLS session.
  set(library()->easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
  set(library()->easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
  set(library()->easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  // HTTP/1.1 only: ALPN then offers http/1.1 alone.
  set(library()->easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // TLS 1.2 or 1.3, peer and host name always verified against OpenSSL's
  // default trust store.
  set(library()->easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(library()->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(library()->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(library()->easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(library()->easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(library()->easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L));
  set(library()->easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, prepareSslContext));
  // Never a proxy, whatever the environment says.
  set(library()->easy_setopt(h, CURLOPT_PROXY, ""));
  set(library()->easy_setopt(h, CURLOPT_NOPROXY, "*"));
  // gzip offered; inflated by appendBody, which leaves any other coding as
  // it came (libcurl would decode every coding it knows).
  set(library()->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip"));
  set(library()->easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  // Bounds: connecting, an exchange where no byte moves for 60 s, and the
  // whole request (a peer that drips a byte a second never stalls).
  set(library()->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  set(library()->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(library()->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
  // libcurl counts the time spent in whole milliseconds, rounded down, and may
  // end up to 1 ms before the bound: one more keeps the end at the deadline.
  set(library()->easy_setopt(h, CURLOPT_TIMEOUT_MS, detail::RemainingMs(deadline) + 1));
  set(library()->easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()));

  if (request.method == "GET" && !request.body) {
    set(library()->easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else {
    // The body, or an empty one: Content-Length is always sent, 0 for none.
    // libcurl sends it from the caller's buffer (CURLOPT_POSTFIELDS does not
    // copy), which outlives the transfer.
    const char* data = request.body ? request.body->data() : "";
    const size_t size = request.body ? request.body->size() : 0;
    set(library()->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
    set(library()->easy_setopt(h, CURLOPT_POSTFIELDS, data));
    if (request.method != "POST") {
      set(library()->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  }
  set(library()->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  if (resolve) set(library()->easy_setopt(h, CURLOPT_RESOLVE, resolve.get()));
  set(library()->easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody));
  set(library()->easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  set(library()->easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine));
  set(library()->easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  char error_buffer[CURL_ERROR_SIZE] = {};
  set(library()->easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  if (!ok) {
    report.reason = "libcurl refused an option";
    return failed;
  }

  const double before = Ms(detail::Clock::now() - start).count();
  const CURLcode result = library()->easy_perform(h);
  readReport(h, result, error_buffer, before, transfer, report);
  report.reason = boundReason(result, transfer, report, deadline);
  if (result == CURLE_COULDNT_RESOLVE_HOST && resolve) {
    // Found a moment ago, yet not reached by name: a passing failure.
    return detail::ClassifyLookup(LookupAnswer::Found);
  }
  // libcurl (as WinHTTP) takes a connection closed inside the head, after
  // the status line, for the head's end: the status stands, and what follows
  // is a body cut before it began.
  const bool head_cut = result == CURLE_OK && !transfer.head_done && !transfer.head_only;
  if (head_cut) report.reason = "head cut: the connection closed inside it";
  const bool cut = head_cut || brokeAfterHead(result, transfer);
  if (result != CURLE_OK && !transfer.head_only && !cut) {
    // The lookup finished when libcurl timed it or knows the peer's address.
    char* ip = nullptr;
    curl_off_t lookup_us = 0;
    const bool resolved =
        (library()->easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr &&
         *ip != '\0') ||
        (library()->easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us) == CURLE_OK &&
         lookup_us > 0);
    return detail::ClassifyCurlResult(result, resolved);
  }

  SingleAnswer answer;
  long status = 0;
  if (library()->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return failed;
  answer.status = static_cast<int>(status);
  if (!transfer.head_only) answer.body = std::move(transfer.body);
  answer.cut = cut;
  curl_header* location = nullptr;
  if (library()->easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    answer.location = location->value;
  }
  return answer;
}

}  // namespace

namespace detail {

std::optional<std::string> LibraryUnavailable() {
  if (library() != nullptr) return std::nullopt;
  return "libcurl could not be loaded: " + loadFailure();
}

SingleOutcome SendOne(const HttpRequest& request, const platform::Secret& authorization,
                      Clock::time_point deadline) {
  RequestReport report;
  SingleOutcome outcome = exchange(request, authorization, deadline, report);
  TraceRequest("libcurl", request, report);
  return outcome;
}

// Trust OpenSSL's default verify paths (SSL_CERT_FILE / SSL_CERT_DIR when set,
// else the system store) instead of the CA bundle path compiled into libcurl;
// received plaintext (the token, the private key) is wiped from OpenSSL's
// record buffer once libcurl has taken it, and when the connection goes.
bool PrepareSslContext(void* ssl_ctx) {
  const Library* lib = library();
  if (lib == nullptr) return false;
  lib->set_options(ssl_ctx, SSL_OP_CLEANSE_PLAINTEXT);
  return lib->set_default_verify_paths(ssl_ctx) == 1;
}

}  // namespace detail

}  // namespace elvano::transport
