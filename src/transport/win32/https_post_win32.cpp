// One HTTPS POST through WinHTTP, synchronously on the calling thread.
// Without a CA file WinHTTP's own check against the system's store decides.
// With one, the file's certificates replace the store: WinHTTP is told to
// let an unknown root pass, and only because the request then goes out in
// two steps, the head first and the body after this module has checked the
// server's chain against the file and its host name itself. A server that
// fails that check has seen the request line and headers, never the body
// (which carries the token).
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "transport/https_post.h"
#include "transport/response_file.h"
#include "transport/win32/ca_roots_win32.h"

namespace cvinetr {

namespace {

using namespace exchange;

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Close() {
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// The time left of the whole exchange.
class Deadline {
 public:
  explicit Deadline(int32_t ms) : end_(GetTickCount64() + static_cast<ULONGLONG>(ms)) {}
  int LeftMs() const {
    ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<int>(end_ - now);
  }

 private:
  ULONGLONG end_;
};

// The last failure's text: libcurl's text for its code and what happened;
// the transport's own codes say only what happened, as on Linux.
PostResult Fail(int32_t code, const std::string& detail) {
  PostResult r;
  r.code = code;
  r.errorText = DescribeOwnCode(code).empty() ? DescribeCode(code) + ": " + detail : detail;
  return r;
}

// A failed WinHTTP call: its error, as libcurl's code for the same failure.
// `fallback` is the code of a failure of the step itself.
PostResult FailCall(DWORD err, int32_t fallback, const char* step) {
  int32_t code = fallback;
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      code = kCouldNotResolveHost;
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      code = kCouldNotConnect;
      break;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // wine 8 passes the socket's own
      code = kTimedOut;
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      code = kPeerFailedVerification;
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Also wine 8's answer to a certificate its own check refused.
      code = kSslConnectError;
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      code = kWeirdServerReply;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      code = kOutOfMemory;
      break;
    default:
      break;
  }
  return Fail(code, std::string(step) + " (WinHTTP error " + std::to_string(err) + ")");
}

bool HasLineBreak(const std::string& s) {
  return s.find('\r') != std::string::npos || s.find('\n') != std::string::npos;
}

std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool SetTimeout(HINTERNET h, DWORD option, int ms) {
  DWORD v = static_cast<DWORD>(ms > 0 ? ms : 1);
  return WinHttpSetOption(h, option, &v, sizeof v);
}

// The send and receive waits of the next step: never beyond the whole
// exchange's end.
bool BoundSteps(HINTERNET request, const Deadline& deadline) {
  int left = deadline.LeftMs();
  return SetTimeout(request, WINHTTP_OPTION_SEND_TIMEOUT, left) &&
         SetTimeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, left) &&
         SetTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, left);
}

}  // namespace

std::string DescribeCode(int32_t code) {
  std::string own = DescribeOwnCode(code);
  if (!own.empty()) return own;
  std::string curl = CurlCodeText(code);
  if (!curl.empty()) return curl;
  if (code > 0 && code < 1000) return "Unknown error";
  return "Unknown transport error " + std::to_string(code);
}

void StartTransport() {}

bool CanSend() { return WinHttpCheckPlatform(); }

void StopTransport() {}

PostResult HttpsPost(const PostOptions& options, const std::string& url,
                     const std::vector<std::string>& headers, const std::string& body,
                     const std::string& tempDir) {
  auto bad = [](const char* why) { return Fail(kBadArgument, why); };
  if (url.compare(0, 8, "https://") != 0) return bad("only https URLs are sent");
  if (HasLineBreak(url)) return bad("line break in the URL");
  std::wstring headerText;
  for (const std::string& h : headers) {
    if (h.empty()) continue;
    if (HasLineBreak(h) || h.find(':') == std::string::npos) return bad("malformed header line");
    if (!headerText.empty()) headerText += L"\r\n";
    headerText += FromUtf8(h);
  }

  std::wstring wideUrl = FromUtf8(url);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts) ||
      parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
    return Fail(kUrlMalformat, "the URL does not name an https host");
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // The CA file is read before anything goes out: one that cannot be used
  // fails the request instead of falling back to the system's store.
  CaRoots roots;
  const bool ownRoots = !options.caFile.empty();
  if (ownRoots) {
    std::string why;
    if (!roots.Load(options.caFile, &why)) return Fail(kCaFileBad, why);
  }

  ResponseFile file;
  platform::Status fs = file.Create(tempDir);
  if (!fs.ok()) return Fail(kResponseFileFailed, "cannot create the response file: " + fs.ToString());
  Deadline deadline(options.totalTimeoutMs);

  // Every setting below is part of the request's safety or its limits: if
  // one cannot be made, the request does not start.
  Handle session(WinHttpOpen(L"cvinetr", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return FailCall(GetLastError(), kInitFailed, "cannot open a session");
  // TLS 1.2 or later; a system that does not know TLS 1.3 gets 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      return FailCall(GetLastError(), kInitFailed, "cannot require TLS 1.2");
    }
  }
  int connectMs = options.connectTimeoutMs < options.totalTimeoutMs ? options.connectTimeoutMs
                                                                    : options.totalTimeoutMs;
  if (!WinHttpSetTimeouts(session.get(), connectMs, connectMs, options.totalTimeoutMs, options.totalTimeoutMs)) {
    return FailCall(GetLastError(), kInitFailed, "cannot set the time-outs");
  }
  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return FailCall(GetLastError(), kInitFailed, "cannot name the server");
  Handle request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return FailCall(GetLastError(), kInitFailed, "cannot make the request");
  // No redirects, no cookies kept, no credentials of this user offered.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
      !WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon)) {
    return FailCall(GetLastError(), kInitFailed, "cannot turn off redirects, cookies and autologon");
  }
  if (ownRoots) {
    // Only the unknown root is let pass, and only because the check below
    // replaces it; the host name, the dates and the rest stay WinHTTP's too.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
      return FailCall(GetLastError(), kInitFailed, "cannot hand the root check to the CA file");
    }
  }
  if (!BoundSteps(request.get(), deadline)) return FailCall(GetLastError(), kInitFailed, "cannot set the time-outs");

  // The head goes out with the body's length announced and no body yet.
  DWORD total = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(request.get(), headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                          headerText.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
    return FailCall(GetLastError(), kSendError, "sending the request");
  }
  if (ownRoots) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
      return Fail(kPeerFailedVerification, "the server's certificate cannot be read");
    }
    std::string why;
    bool trusted = roots.Verify(cert, host, &why);
    CertFreeCertificateContext(cert);
    if (!trusted) return Fail(kPeerFailedVerification, why);
  }
  for (size_t sent = 0; sent < body.size();) {
    if (deadline.LeftMs() == 0) return Fail(kTimedOut, "sending the request");
    if (!BoundSteps(request.get(), deadline)) return FailCall(GetLastError(), kInitFailed, "cannot set the time-outs");
    DWORD n = 0;
    if (!WinHttpWriteData(request.get(), body.data() + sent, static_cast<DWORD>(body.size() - sent), &n) || n == 0) {
      return FailCall(GetLastError(), kSendError, "sending the request body");
    }
    sent += n;
  }

  if (!BoundSteps(request.get(), deadline)) return FailCall(GetLastError(), kInitFailed, "cannot set the time-outs");
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    DWORD err = GetLastError();
    return FailCall(err, err == ERROR_WINHTTP_CONNECTION_ERROR ? kGotNothing : kRecvError, "receiving the response");
  }
  PostResult result;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    result.httpStatus = static_cast<long>(status);
  }

  char buf[16384];
  for (;;) {
    if (deadline.LeftMs() == 0) return Fail(kTimedOut, "receiving the response");
    if (!BoundSteps(request.get(), deadline)) return FailCall(GetLastError(), kInitFailed, "cannot set the time-outs");
    DWORD n = 0;
    if (!WinHttpReadData(request.get(), buf, sizeof buf, &n)) {
      return FailCall(GetLastError(), kRecvError, "receiving the response");
    }
    if (n == 0) break;
    if (file.size() + n > options.maxResponseBytes) {
      return Fail(kResponseTooLarge, "response larger than " + std::to_string(options.maxResponseBytes) + " bytes");
    }
    fs = file.Append(buf, n);
    if (!fs.ok()) return Fail(kResponseFileFailed, "cannot write the response file: " + fs.ToString());
  }
  fs = file.Keep();
  if (!fs.ok()) return Fail(kResponseFileFailed, "cannot write the response file: " + fs.ToString());
  result.responsePath = file.path();
  return result;
}

}  // namespace cvinetr
