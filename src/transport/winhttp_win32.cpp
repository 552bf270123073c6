// WinHTTP half of the HTTPS transport. A new session, connection and request
// handle for every request; WinHTTP follows no redirect itself, the chain is
// run by FollowRedirects so that the credentials rule and the ten-request
// bound are the same as on the libcurl side.
//
// Trust: WinHTTP verifies the chain against the Windows certificate store and
// the name against the URL host; no security flag is ever relaxed.
// gzip: WINHTTP_OPTION_DECOMPRESSION makes WinHTTP send "Accept-Encoding:
// gzip" and inflate the answer. On a Windows too old for that option the
// request goes out without Accept-Encoding and the answer comes uncompressed.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/run_within.h"
#include "platform/secret.h"
#include "platform/system_win32.h"
#include "platform/wide_win32.h"
#include "transport/client.h"
#include "transport/https.h"
#include "transport/trace_events.h"

namespace elvano::transport {

using platform::LookupAnswer;
using platform::LookUpName;
using platform::NameLookup;
using platform::Narrow;
using platform::RunWithin;
using platform::Widen;

namespace detail {

// How a WinHTTP error becomes a transport failure. name_resolved tells
// whether WinHTTP had reported the host name resolved before the failure.
//
//   ERROR_WINHTTP_NAME_NOT_RESOLVED             NameResolution, temporary
//                                               (SendOne looks the name up
//                                               before WinHTTP and goes on
//                                               only once it was found: not
//                                               found again a moment later is
//                                               a passing failure)
//   ERROR_WINHTTP_TIMEOUT, not resolved         NameResolution, temporary+timeout
//   ERROR_WINHTTP_TIMEOUT, resolved             Other, timeout (connect 30 s,
//                                               no byte for 60 s, the whole
//                                               request past its bound)
//   ERROR_WINHTTP_INVALID_URL,
//   ERROR_WINHTTP_UNRECOGNIZED_SCHEME           Address
//   anything else: ERROR_WINHTTP_CANNOT_CONNECT (refused), _CONNECTION_ERROR
//   (reset or closed), _SECURE_FAILURE (TLS handshake, untrusted certificate,
//   certificate for another host), _INVALID_SERVER_RESPONSE, ...   Other
TransportFailure ClassifyWinHttpError(unsigned long error, bool name_resolved) {
  if (error == ERROR_WINHTTP_TIMEOUT) return TimeoutFailure(name_resolved);
  if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED) return ClassifyLookup(LookupAnswer::Found);
  const bool address =
      error == ERROR_WINHTTP_INVALID_URL || error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  return {address ? FailureKind::Address : FailureKind::Other, false, false};
}

}  // namespace detail

namespace {

// WinHTTP is loaded from the system folder at the first request, never at
// program start: a run that sends nothing (--help) does not map it.
struct WinHttpLibrary {
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
};

std::optional<WinHttpLibrary> loadWinHttp() {
  WinHttpLibrary lib;
  if (!platform::BindSystemFunctions(
          L"winhttp.dll", platform::Binding{"WinHttpAddRequestHeaders", lib.AddRequestHeaders},
          platform::Binding{"WinHttpCloseHandle", lib.CloseHandle},
          platform::Binding{"WinHttpConnect", lib.Connect},
          platform::Binding{"WinHttpOpen", lib.Open},
          platform::Binding{"WinHttpOpenRequest", lib.OpenRequest},
          platform::Binding{"WinHttpQueryDataAvailable", lib.QueryDataAvailable},
          platform::Binding{"WinHttpQueryHeaders", lib.QueryHeaders},
          platform::Binding{"WinHttpReadData", lib.ReadData},
          platform::Binding{"WinHttpReceiveResponse", lib.ReceiveResponse},
          platform::Binding{"WinHttpSendRequest", lib.SendRequest},
          platform::Binding{"WinHttpSetOption", lib.SetOption},
          platform::Binding{"WinHttpSetStatusCallback", lib.SetStatusCallback},
          platform::Binding{"WinHttpSetTimeouts", lib.SetTimeouts})) {
    return std::nullopt;
  }
  return lib;
}

// The loaded library, or null when it cannot be loaded (the request then fails).
const WinHttpLibrary* winhttp() {
  static const std::optional<WinHttpLibrary> loaded = loadWinHttp();
  return loaded ? &*loaded : nullptr;
}

using detail::SingleAnswer;
using detail::SingleOutcome;

constexpr int kConnectTimeoutMs =
    static_cast<int>(std::chrono::milliseconds(detail::kConnectBound).count());
constexpr int kStallTimeoutMs =
    static_cast<int>(std::chrono::milliseconds(detail::kStallBound).count());
// The largest head of an answer, as libcurl's.
constexpr DWORD kMaxHeadBytes = 300 * 1024;

class Handle {
 public:
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) winhttp()->CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// The request handle, closed once: by the exchange when it ends, or earlier
// by the thread that waits for it when a bound passes, which ends the
// synchronous call in progress on Windows.
class RequestHandle {
 public:
  void set(HINTERNET h) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) {
      winhttp()->CloseHandle(h);
      h = nullptr;
    }
    h_ = h;
  }
  HINTERNET get() {
    std::lock_guard<std::mutex> hold(mutex_);
    return h_;
  }
  explicit operator bool() { return get() != nullptr; }
  void close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    if (h_ != nullptr) winhttp()->CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  std::mutex mutex_;
  HINTERNET h_ = nullptr;
  bool closed_ = false;
};

// Header text is handed to WinHTTP one byte per wide character, so that the
// bytes of the caller's value are the bytes on the wire.
void appendHeaderText(std::wstring& out, std::string_view bytes) {
  for (const char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

// The header lines handed to WinHTTP: the caller's headers, then the Basic
// credentials. The text is sized ahead, so it never moves (and leaves a copy
// of the Authorization value) as it fills, and it is wiped when it goes.
class HeaderLines {
 public:
  HeaderLines(const HttpRequest& request, const platform::Secret& authorization) {
    constexpr std::string_view kAuthorization = "Authorization: ";
    std::size_t size = 0;
    for (const auto& [name, value] : request.headers) size += name.size() + 2 + value.size() + 2;
    if (request.send_credentials) size += kAuthorization.size() + authorization.size() + 2;
    text_.reserve(size);
    for (const auto& [name, value] : request.headers) {
      appendHeaderText(text_, name);
      appendHeaderText(text_, value.empty() ? ":" : ": ");
      appendHeaderText(text_, value);
      appendHeaderText(text_, "\r\n");
    }
    if (request.send_credentials) {
      appendHeaderText(text_, kAuthorization);
      appendHeaderText(text_, authorization.view());
      appendHeaderText(text_, "\r\n");
    }
  }
  ~HeaderLines() { platform::WipeString(text_); }
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;
  const std::wstring& text() const { return text_; }

 private:
  std::wstring text_;
};

using Ms = std::chrono::duration<double, std::milli>;

// What the exchange of one request tells the thread that waits for it, and
// the trace: the phases as WinHTTP's status callbacks report them (called on
// the exchange's thread, as the requests are synchronous), the bytes, and how
// the exchange ended. Read under the lock: a thread left behind at the
// deadline may still be writing.
struct Progress {
  std::atomic<bool> name_resolved{false};
  const detail::Clock::time_point start = detail::Clock::now();
  std::mutex mutex;
  detail::RequestReport report;
  // The steps the bounds of the waiting thread follow.
  std::optional<detail::Clock::time_point> connecting;  // our name lookup done
  bool secured = false;                                 // the TLS handshake done
  std::optional<detail::Clock::time_point> sent;        // the request sent whole
  bool head = false;                                    // the answer's head read
  RequestHandle request;

  void mark(std::optional<detail::Clock::time_point> Progress::*step) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!(this->*step)) this->*step = detail::Clock::now();
  }
  void mark(bool Progress::*step) {
    std::lock_guard<std::mutex> hold(mutex);
    this->*step = true;
  }

  // The time by which the exchange must have moved past the step it is in:
  // connecting, TLS handshake included, 30 s from the start of the
  // connection; the head of the answer, 60 s from the request sent (WinHTTP
  // bounds neither: under Wine its connect time-out ends at the TCP
  // connection, and a head is read without any bound on its length); the
  // whole request, `deadline`.
  detail::Clock::time_point bound(detail::Clock::time_point deadline) {
    std::lock_guard<std::mutex> hold(mutex);
    if (connecting && !secured) {
      return std::min(deadline, *connecting + std::chrono::milliseconds(kConnectTimeoutMs));
    }
    if (sent && !head)
      return std::min(deadline, *sent + std::chrono::milliseconds(kStallTimeoutMs));
    return deadline;
  }
  // Our reason for an exchange ended by bound().
  std::string boundReason(detail::Clock::time_point deadline) {
    std::lock_guard<std::mutex> hold(mutex);
    if (detail::Clock::now() >= deadline) return detail::kDeadlineReason;
    if (!secured) return detail::Within("connect: no TLS connection", detail::kConnectBound);
    return detail::Within("stalled: no whole answer head", detail::kStallBound);
  }

  double now() const { return Ms(detail::Clock::now() - start).count(); }
  template <class Change>
  void update(Change change) {
    std::lock_guard<std::mutex> hold(mutex);
    change(report);
  }
  detail::RequestReport read() {
    std::lock_guard<std::mutex> hold(mutex);
    return report;
  }
};

// WSAETIMEDOUT: what Wine's WinHTTP reports for a receive that timed out,
// where Windows reports ERROR_WINHTTP_TIMEOUT.
constexpr DWORD kWsaTimedOut = 10060;

// The name of a WinHTTP error this transport meets, for a trace read where the
// system has no text for it (Wine's winhttp.dll has no message table).
const char* errorName(DWORD error) {
  switch (error) {
    case kWsaTimedOut:
      return "WSAETIMEDOUT";
    case ERROR_WINHTTP_TIMEOUT:
      return "ERROR_WINHTTP_TIMEOUT";
    case ERROR_WINHTTP_INVALID_URL:
      return "ERROR_WINHTTP_INVALID_URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "ERROR_WINHTTP_UNRECOGNIZED_SCHEME";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "ERROR_WINHTTP_CANNOT_CONNECT";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "ERROR_WINHTTP_CONNECTION_ERROR";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "ERROR_WINHTTP_SECURE_FAILURE";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "ERROR_WINHTTP_SECURE_INVALID_CA";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_CN_INVALID";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED";
    default:
      return nullptr;
  }
}

// What a WINHTTP_CALLBACK_STATUS_SECURE_FAILURE reports of the peer's
// certificate, as words.
std::string certificateProblems(DWORD flags) {
  const std::pair<DWORD, const char*> known[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "untrusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name does not match"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS channel error"},
  };
  std::string words;
  for (const auto& [flag, word] : known) {
    if ((flags & flag) == 0) continue;
    words += words.empty() ? "certificate: " : ", ";
    words += word;
  }
  return words;
}

// The phases of a request as WinHTTP reports them: the name resolved, the
// TCP connection made, the request about to go out (the TLS handshake is
// done by then), the bytes sent, the first bytes of the answer.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  auto* progress = reinterpret_cast<Progress*>(context);
  const double at = progress->now();
  const DWORD bytes = info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
      progress->name_resolved = true;
      progress->update([at](detail::RequestReport& r) { r.lookup_ms = at; });
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      progress->update([at](detail::RequestReport& r) { r.connect_ms = at; });
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      progress->mark(&Progress::secured);
      progress->update([at](detail::RequestReport& r) {
        if (r.tls_ms < 0) r.tls_ms = at;
      });
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      progress->mark(&Progress::sent);
      progress->update([bytes](detail::RequestReport& r) { r.sent_bytes += bytes; });
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      progress->update(
          [bytes](detail::RequestReport& r) { r.system_error = certificateProblems(bytes); });
      break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      progress->update([at](detail::RequestReport& r) {
        if (r.first_byte_ms < 0) r.first_byte_ms = at;
      });
      break;
    default:
      break;
  }
}

// The system's text for a WinHTTP error, from winhttp.dll's message table
// (then the system's), without its line end.
std::string errorText(DWORD error) {
  return platform::SystemErrorText(error, GetModuleHandleW(L"winhttp.dll"),
                                   platform::FullStop::Keep);
}

// A header of the answer as text, or nothing when it is absent.
std::optional<std::wstring> queryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  if (winhttp()->QueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                              &size, WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!winhttp()->QueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The Content-Length of an answer sent as it is (no Content-Encoding), when
// it names one: the number of body bytes that must arrive.
std::optional<unsigned long long> announcedLength(HINTERNET request) {
  if (queryHeader(request, WINHTTP_QUERY_CONTENT_ENCODING)) return std::nullopt;
  const std::optional<std::wstring> length = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!length || length->empty() || length->size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (const wchar_t c : *length) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long long>(c - L'0');
  }
  return value;
}

bool setDword(HINTERNET h, DWORD option, DWORD value) {
  return winhttp()->SetOption(h, option, &value, sizeof value) != FALSE;
}

// A bound in milliseconds, cut to what is left of the whole request.
int within(int bound_ms, detail::Clock::time_point deadline) {
  return static_cast<int>(std::min<long>(bound_ms, detail::RemainingMs(deadline)));
}

// One request and its answer, on the thread that SendOne waits for.
SingleOutcome exchange(const HttpRequest& request, const platform::Secret& authorization,
                       detail::Clock::time_point deadline, Progress& progress) {
  std::wstring host;
  // The library's failure: its code, its text, and the call that failed.
  const auto failedIn = [&progress, deadline](const char* call) {
    const DWORD error = GetLastError();
    progress.update([&](detail::RequestReport& r) {
      r.library_failed = true;
      r.library_code = error;
      r.library_text = errorText(error);
      r.library_detail = call;
      if (const char* name = errorName(error)) r.library_detail += std::string(": ") + name;
      if (error == ERROR_WINHTTP_TIMEOUT || error == kWsaTimedOut) {
        r.reason = detail::TimeoutReason(r.connect_ms >= 0, deadline);
      }
    });
    return detail::ClassifyWinHttpError(error, progress.name_resolved);
  };
  const auto ours = [&progress](TransportFailure failure, std::string reason) {
    progress.update([&](detail::RequestReport& r) { r.reason = std::move(reason); });
    return failure;
  };

  // Host, port and path from this transport's own parse: WinHTTP is never
  // handed a URL to crack, so it cannot read another host into it.
  const std::optional<detail::Target> target = detail::ParseTarget(request.url);
  if (!target || target->origin.scheme != "https") return ours({}, "URL refused");
  host = Widen(target->origin.host);
  const auto port = static_cast<INTERNET_PORT>(target->origin.port);
  const std::wstring path = Widen(target->path);

  // The host name looked up once, before WinHTTP's own lookup, within the
  // time left: a failure is classified from this one lookup; a name found
  // here is in the DNS client's cache when WinHTTP asks for it.
  const NameLookup found = LookUpName(Narrow(host), deadline);
  const double looked_up = progress.now();
  detail::TraceLookup(target->origin.host, found, looked_up);
  if (found.answer != LookupAnswer::Found) {
    progress.update([looked_up](detail::RequestReport& r) { r.lookup_ms = looked_up; });
    return ours(detail::ClassifyLookup(found.answer), "name lookup: " + found.reason);
  }

  progress.mark(&Progress::connecting);

  // No proxy, whatever the system or the environment says.
  const std::wstring user_agent = Widen(detail::UserAgent());
  Handle session(winhttp()->Open(user_agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failedIn("WinHttpOpen");
  // TLS 1.2 and 1.3; a system that does not know 1.3 refuses the flag.
  if (!setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return failedIn("WinHttpSetOption(SECURE_PROTOCOLS)");
  }
  // Each step within what is left of the whole request: name resolution,
  // connecting (30 s at most), each send and receive (no byte for 60 s).
  if (!winhttp()->SetTimeouts(session.get(), within(std::numeric_limits<int>::max(), deadline),
                              within(kConnectTimeoutMs, deadline),
                              within(kStallTimeoutMs, deadline),
                              within(kStallTimeoutMs, deadline))) {
    return failedIn("WinHttpSetTimeouts");
  }
  setDword(session.get(), WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_GZIP);
  if (winhttp()->SetStatusCallback(
          session.get(), onStatus,
          WINHTTP_CALLBACK_FLAG_RESOLVE_NAME | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
              WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE |
              WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return failedIn("WinHttpSetStatusCallback");
  }

  Handle connection(winhttp()->Connect(session.get(), host.c_str(), port, 0));
  if (!connection) return failedIn("WinHttpConnect");
  const std::wstring method = Widen(request.method);
  // Closed by whichever comes first: the end of this exchange or a bound
  // passed in the thread that waits for it.
  RequestHandle& req = progress.request;
  req.set(winhttp()->OpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
  if (!req) return failedIn("WinHttpOpenRequest");
  struct CloseAtEnd {
    Progress& progress;
    ~CloseAtEnd() { progress.request.close(); }
  } close_at_end{progress};
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&progress);
  if (!winhttp()->SetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      !setDword(
          req.get(), WINHTTP_OPTION_DISABLE_FEATURE,
          WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION) ||
      !setDword(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
    return failedIn("WinHttpSetOption");
  }
  // The head of the answer within 60 s of the request, at most 300 KiB, as on
  // the libcurl side. Wine takes the first as the bound on each receive of
  // the head and ignores the second; the waiting thread holds both bounds
  // (Progress::bound).
  setDword(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
           static_cast<DWORD>(within(kStallTimeoutMs, deadline)));
  setDword(req.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kMaxHeadBytes);

  // The caller's headers, then the Basic credentials as an explicit header.
  const HeaderLines lines(request, authorization);
  const std::wstring& headers = lines.text();
  if (!headers.empty() &&
      !winhttp()->AddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
    return failedIn("WinHttpAddRequestHeaders");
  }

  // No body is a body of length 0: Content-Length: 0. WinHTTP sends the
  // body from the request's own buffer, shared with the caller (not copied),
  // which this thread's copy of the request keeps alive.
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  const auto length = static_cast<DWORD>(body.size());
  if (!winhttp()->SendRequest(
          req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
          length == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), length, length,
          0)) {
    return failedIn("WinHttpSendRequest");
  }
  progress.mark(&Progress::sent);
  if (!winhttp()->ReceiveResponse(req.get(), nullptr)) return failedIn("WinHttpReceiveResponse");
  progress.mark(&Progress::head);
  {
    const double at = progress.now();
    progress.update([at](detail::RequestReport& r) {
      if (r.first_byte_ms < 0) r.first_byte_ms = at;
    });
  }

  SingleAnswer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!winhttp()->QueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
    return failedIn("WinHttpQueryHeaders");
  }
  answer.status = static_cast<int>(status);
  progress.update([&answer](detail::RequestReport& r) { r.status = answer.status; });
  // A head over the bound is no answer, however it ended (Wine's WinHTTP
  // reads header lines without end, until the connection closes).
  DWORD head_size = 0;
  if (!winhttp()->QueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                               WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &head_size,
                               WINHTTP_NO_HEADER_INDEX) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER && head_size / sizeof(wchar_t) > kMaxHeadBytes) {
    return ours({}, "answer: its head is over 300 KiB");
  }
  // HTTP/1.1 is spoken: an answer of another version is none (WinHTTP takes
  // any text before the status code as the version).
  const std::optional<std::wstring> version = queryHeader(req.get(), WINHTTP_QUERY_VERSION);
  if (!version || !detail::IsHttp1Version(Narrow(*version))) {
    return ours({}, "answer: its status line is not HTTP/1.0 or HTTP/1.1");
  }

  if (const std::optional<std::wstring> location = queryHeader(req.get(), WINHTTP_QUERY_LOCATION)) {
    answer.location = Narrow(*location);
  }

  // The body only when the caller reads it: nothing waits for the body of a
  // refused answer, which may never come. At most kMaxBodyBytes, inflated,
  // within what is left of the whole request. The head came whole: a body
  // that then breaks off (a connection closed or reset, chunks that do not
  // end, bytes that do not inflate) gives the answer with what arrived, cut;
  // a timeout stays a failure.
  if (!detail::WantsBody(request, answer.status)) return answer;
  const auto cutShort = [&](const char* call) -> SingleOutcome {
    const DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_TIMEOUT || error == kWsaTimedOut) return failedIn(call);
    failedIn(call);  // for the trace: the library's code and text
    progress.update(
        [](detail::RequestReport& r) { r.reason = "body cut: the answer is what arrived of it"; });
    answer.cut = true;
    return std::move(answer);
  };
  for (;;) {
    if (detail::Clock::now() >= deadline) {
      return ours(detail::kTimedOut, detail::kDeadlineReason);
    }
    setDword(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT,
             static_cast<DWORD>(within(kStallTimeoutMs, deadline)));
    DWORD available = 0;
    if (!winhttp()->QueryDataAvailable(req.get(), &available)) {
      return cutShort("WinHttpQueryDataAvailable");
    }
    if (available == 0) break;
    if (available > kMaxBodyBytes + 1 - answer.body.size()) {
      available = static_cast<DWORD>(kMaxBodyBytes + 1 - answer.body.size());
    }
    const size_t old = answer.body.size();
    answer.body.resize(old + available);
    DWORD read = 0;
    if (!winhttp()->ReadData(req.get(), answer.body.data() + old, available, &read)) {
      const DWORD error = GetLastError();
      answer.body.resize(old);
      SetLastError(error);
      return cutShort("WinHttpReadData");
    }
    answer.body.resize(old + read);
    progress.update([read](detail::RequestReport& r) { r.received_bytes += read; });
    if (answer.body.size() > kMaxBodyBytes) return ours({}, "answer body over 1 MiB");
  }
  // A connection closed before the announced length is a body cut short,
  // which WinHTTP may end as if it were whole.
  if (const std::optional<unsigned long long> announced = announcedLength(req.get());
      announced && *announced != answer.body.size()) {
    progress.update([](detail::RequestReport& r) {
      r.reason = "body cut: shorter than its Content-Length; the answer is what arrived of it";
    });
    answer.cut = true;
  }
  return answer;
}

// The exchange on a thread of its own, waited for until the bound of the step
// it is in (Progress::bound): connecting and the TLS handshake 30 s, the head
// of the answer 60 s from the request, the whole request its deadline.
// WinHTTP bounds a call by the time without a byte from the peer, not by the
// time it takes: a handshake dripped a byte at a time, endless header lines
// (Wine's WinHTTP has no bound on the head), a chunk line that never ends
// would each hold one call forever. At a bound the request handle is closed,
// which ends the call on Windows; a call that goes on all the same (Wine) is
// left behind and ends with the process.
SingleOutcome waitedExchange(const HttpRequest& request, const platform::Secret& authorization,
                             detail::Clock::time_point deadline) {
  const auto progress = std::make_shared<Progress>();
  // The thread may outlive this call: it has copies of its own, wiped when
  // it is done with them.
  std::optional<SingleOutcome> outcome = RunWithin<SingleOutcome>(
      [progress, request, authorization, deadline] {
        return exchange(request, authorization, deadline, *progress);
      },
      [progress, deadline] { return progress->bound(deadline); });
  // A bound passed: the request handle is closed, which ends the call in
  // progress on Windows; on a thread of its own, so that a close that waits
  // for that call (as Wine's may) does not hold this one.
  if (!outcome) {
    try {
      std::thread([progress] { progress->request.close(); }).detach();
    } catch (const std::system_error&) {
      // No thread: the call is left to end on its own.
    }
  }
  const double total = progress->now();
  const std::string reason = outcome ? std::string() : progress->boundReason(deadline);
  progress->update([&outcome, total, &reason](detail::RequestReport& r) {
    r.total_ms = total;
    if (!outcome) r.reason = reason;
  });
  detail::TraceRequest("WinHTTP", request, progress->read());
  if (outcome) return std::move(*outcome);
  return detail::ClassifyWinHttpError(ERROR_WINHTTP_TIMEOUT, progress->name_resolved);
}

}  // namespace

namespace detail {

std::optional<std::string> LibraryUnavailable() {
  if (winhttp() != nullptr) return std::nullopt;
  return "winhttp.dll could not be loaded";
}

SingleOutcome SendOne(const HttpRequest& request, const platform::Secret& authorization,
                      Clock::time_point deadline) {
  return waitedExchange(request, authorization, deadline);
}

}  // namespace detail

}  // namespace elvano::transport
