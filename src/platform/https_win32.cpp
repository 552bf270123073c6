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
// windows.h first.
#include <wincrypt.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/https.h"
#include "platform/https_internal.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

namespace https_detail {

// How a WinHTTP error becomes a transport failure. name_resolved tells
// whether WinHTTP had reported the host name resolved before the failure.
//
//   ERROR_WINHTTP_NAME_NOT_RESOLVED             NameResolution
//   ERROR_WINHTTP_TIMEOUT, not resolved         NameResolution, temporary+timeout
//   ERROR_WINHTTP_TIMEOUT, resolved             Other, timeout (connect 30 s,
//                                               no byte for 60 s)
//   ERROR_WINHTTP_INVALID_URL,
//   ERROR_WINHTTP_UNRECOGNIZED_SCHEME           Address
//   anything else: ERROR_WINHTTP_CANNOT_CONNECT (refused), _CONNECTION_ERROR
//   (reset or closed), _SECURE_FAILURE (TLS handshake, untrusted certificate,
//   certificate for another host), _INVALID_SERVER_RESPONSE, ...   Other
TransportFailure ClassifyWinHttpError(unsigned long error, bool name_resolved) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {FailureKind::NameResolution, false, false};
    case ERROR_WINHTTP_TIMEOUT:
      if (!name_resolved) return {FailureKind::NameResolution, true, true};
      return {FailureKind::Other, false, true};
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return {FailureKind::Address, false, false};
    default:
      return {FailureKind::Other, false, false};
  }
}

}  // namespace https_detail

namespace {

// WinHTTP and crypt32 are loaded from the system folder at the first request,
// never at program start: a run that sends nothing (--help) maps neither.
struct WinHttpLibrary {
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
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
  decltype(&::CryptBinaryToStringA) BinaryToString = nullptr;
};

template <class Function>
bool Bind(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

std::optional<WinHttpLibrary> LoadWinHttp() {
  // System32 only: a DLL of the same name beside the program or in the current
  // folder is never loaded.
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr || crypt32 == nullptr) return std::nullopt;
  WinHttpLibrary lib;
  const bool bound = Bind(winhttp, "WinHttpAddRequestHeaders", lib.AddRequestHeaders) &&
                     Bind(winhttp, "WinHttpCloseHandle", lib.CloseHandle) &&
                     Bind(winhttp, "WinHttpConnect", lib.Connect) &&
                     Bind(winhttp, "WinHttpCrackUrl", lib.CrackUrl) &&
                     Bind(winhttp, "WinHttpOpen", lib.Open) &&
                     Bind(winhttp, "WinHttpOpenRequest", lib.OpenRequest) &&
                     Bind(winhttp, "WinHttpQueryDataAvailable", lib.QueryDataAvailable) &&
                     Bind(winhttp, "WinHttpQueryHeaders", lib.QueryHeaders) &&
                     Bind(winhttp, "WinHttpReadData", lib.ReadData) &&
                     Bind(winhttp, "WinHttpReceiveResponse", lib.ReceiveResponse) &&
                     Bind(winhttp, "WinHttpSendRequest", lib.SendRequest) &&
                     Bind(winhttp, "WinHttpSetOption", lib.SetOption) &&
                     Bind(winhttp, "WinHttpSetStatusCallback", lib.SetStatusCallback) &&
                     Bind(winhttp, "WinHttpSetTimeouts", lib.SetTimeouts) &&
                     Bind(crypt32, "CryptBinaryToStringA", lib.BinaryToString);
  if (!bound) return std::nullopt;
  return lib;
}

// The loaded library, or null when it cannot be loaded (the request then fails).
const WinHttpLibrary* winhttp() {
  static const std::optional<WinHttpLibrary> loaded = LoadWinHttp();
  return loaded ? &*loaded : nullptr;
}

using https_detail::SingleAnswer;
using https_detail::SingleOutcome;

constexpr int kConnectTimeoutMs = 30000;
constexpr int kStallTimeoutMs = 60000;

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

// Header text is handed to WinHTTP one byte per wide character, so that the
// bytes of the caller's value are the bytes on the wire.
std::wstring headerText(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (const char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

// "Basic " and the standard base64 of user:password, padded.
std::optional<std::string> basicAuthorization(const std::string& user,
                                              const std::string& password) {
  const std::string plain = user + ":" + password;
  const auto* bytes = reinterpret_cast<const BYTE*>(plain.data());
  const auto size = static_cast<DWORD>(plain.size());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (!winhttp()->BinaryToString(bytes, size, flags, nullptr, &length)) return std::nullopt;
  std::string encoded(length, '\0');
  if (!winhttp()->BinaryToString(bytes, size, flags, encoded.data(), &length)) return std::nullopt;
  encoded.resize(length);  // without the terminating NUL
  return "Basic " + encoded;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_NAME_RESOLVED && context != 0) {
    *reinterpret_cast<bool*>(context) = true;
  }
}

bool setDword(HINTERNET h, DWORD option, DWORD value) {
  return winhttp()->SetOption(h, option, &value, sizeof value) != FALSE;
}

SingleOutcome sendOnce(const HttpRequest& request) {
  bool name_resolved = false;
  const auto failed = [&name_resolved] {
    return https_detail::ClassifyWinHttpError(GetLastError(), name_resolved);
  };

  const std::wstring url = Widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!winhttp()->CrackUrl(url.c_str(), 0, 0, &parts)) return failed();
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return TransportFailure{};
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.erase(hash);
  if (path.empty()) path = L"/";
  path += extra;

  // No proxy, whatever the system or the environment says.
  Handle session(winhttp()->Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed();
  // TLS 1.2 and 1.3; a system that does not know 1.3 refuses the flag.
  if (!setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return failed();
  }
  // Name resolution unbounded by us; connecting 30 s; no byte for 60 s.
  if (!winhttp()->SetTimeouts(session.get(), 0, kConnectTimeoutMs, kStallTimeoutMs,
                              kStallTimeoutMs)) {
    return failed();
  }
  setDword(session.get(), WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_GZIP);
  if (winhttp()->SetStatusCallback(session.get(), onStatus, WINHTTP_CALLBACK_FLAG_RESOLVE_NAME,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return failed();
  }

  Handle connection(winhttp()->Connect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed();
  const std::wstring method = Widen(request.method);
  Handle req(winhttp()->OpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
  if (!req) return failed();
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&name_resolved);
  if (!winhttp()->SetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      !setDword(
          req.get(), WINHTTP_OPTION_DISABLE_FEATURE,
          WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION) ||
      !setDword(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
    return failed();
  }

  // The caller's headers, then the Basic credentials as an explicit header.
  std::wstring headers;
  for (const auto& [name, value] : request.headers) {
    headers += headerText(name) + L":" + (value.empty() ? L"" : L" " + headerText(value)) + L"\r\n";
  }
  if (!request.user.empty() || !request.password.empty()) {
    const std::optional<std::string> authorization =
        basicAuthorization(request.user, request.password);
    if (!authorization) return TransportFailure{};
    headers += L"Authorization: " + headerText(*authorization) + L"\r\n";
  }
  if (!headers.empty() &&
      !winhttp()->AddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
    return failed();
  }

  // No body is a body of length 0: Content-Length: 0.
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  const auto length = static_cast<DWORD>(body.size());
  if (!winhttp()->SendRequest(
          req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
          length == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), length, length,
          0) ||
      !winhttp()->ReceiveResponse(req.get(), nullptr)) {
    return failed();
  }

  SingleAnswer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!winhttp()->QueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
    return failed();
  }
  answer.status = static_cast<int>(status);

  size = 0;
  if (!winhttp()->QueryHeaders(req.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                               WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
    if (winhttp()->QueryHeaders(req.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                location.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(size / sizeof(wchar_t));
      answer.location = Narrow(location);
    }
  }

  for (;;) {
    DWORD available = 0;
    if (!winhttp()->QueryDataAvailable(req.get(), &available)) return failed();
    if (available == 0) break;
    const size_t old = answer.body.size();
    answer.body.resize(old + available);
    DWORD read = 0;
    if (!winhttp()->ReadData(req.get(), answer.body.data() + old, available, &read))
      return failed();
    answer.body.resize(old + read);
  }
  return answer;
}

}  // namespace

HttpOutcome SendHttps(const HttpRequest& request) {
  if (winhttp() == nullptr) return TransportFailure{};
  return https_detail::FollowRedirects(request, sendOnce);
}

}  // namespace elvano::platform
