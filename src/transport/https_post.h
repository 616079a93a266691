// One HTTPS POST through the system's HTTP client (libcurl, or WinHTTP on
// Windows). The peer is always verified: its certificate chain against the
// system's CA store or the configured CA file, and its name against the
// URL's host. Only https URLs are accepted and redirects are not followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvinetr {

// Codes of the transport's own failures. Failures of the exchange carry
// libcurl's codes (below 1000) on every system: libcurl's own, or on Windows
// the code of the same failure.
enum TransportCode : int32_t {
  kTransportOk = 0,
  kBadArgument = 1001,
  kResponseFileFailed = 1002,
  kResponseTooLarge = 1003,
  kInitFailed = 1004,
};

// libcurl's codes for failures of the exchange, for the systems whose
// exchange is not libcurl's.
namespace exchange {
enum Code : int32_t {
  kUnsupportedProtocol = 1,
  kUrlMalformat = 3,
  kCouldNotResolveHost = 6,
  kCouldNotConnect = 7,
  kWeirdServerReply = 8,
  kWriteError = 23,
  kOutOfMemory = 27,
  kTimedOut = 28,
  kSslConnectError = 35,
  kGotNothing = 52,
  kSendError = 55,
  kRecvError = 56,
  kPeerFailedVerification = 60,
  kCaFileBad = 77,
};
}  // namespace exchange

struct PostOptions {
  std::string caFile;               // empty: the system's CA store
  int32_t connectTimeoutMs = 15000;  // TCP and TLS set-up
  int32_t totalTimeoutMs = 60000;    // the whole exchange
  uint64_t maxResponseBytes = 4u << 20;
};

struct PostResult {
  int32_t code = kTransportOk;
  std::string errorText;     // empty on success
  std::string responsePath;  // set on success only
  long httpStatus = 0;
};

// Sends body to url with the given header lines and writes the response body
// to a new file in tempDir. On failure no file is left behind.
PostResult HttpsPost(const PostOptions& options, const std::string& url,
                     const std::vector<std::string>& headers, const std::string& body,
                     const std::string& tempDir);

// A generic text for a code, for codes other than the last failure.
std::string DescribeCode(int32_t code);
// The text of 0 and of the transport's own codes; empty for any other.
std::string DescribeOwnCode(int32_t code);
// libcurl's text for an exchange::Code; empty for any other.
std::string CurlCodeText(int32_t code);

// The HTTP client's set-up for the module's lifetime: StartTransport when an
// interface is handed out (again after a failure), StopTransport when the
// module goes. CanSend: whether a request can go out at all.
void StartTransport();
bool CanSend();
void StopTransport();

}  // namespace cvinetr
