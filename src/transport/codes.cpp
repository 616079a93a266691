#include "transport/https_post.h"

namespace cvinetr {

std::string DescribeOwnCode(int32_t code) {
  switch (code) {
    case kTransportOk:
      return "No error";
    case kBadArgument:
      return "Invalid request";
    case kResponseFileFailed:
      return "Cannot write the response file";
    case kResponseTooLarge:
      return "Response too large";
    case kInitFailed:
      return "Transport not available";
    default:
      return std::string();
  }
}

std::string CurlCodeText(int32_t code) {
  using namespace exchange;
  switch (code) {
    case kUnsupportedProtocol:
      return "Unsupported protocol";
    case kUrlMalformat:
      return "URL using bad/illegal format or missing URL";
    case kCouldNotResolveHost:
      return "Couldn't resolve host name";
    case kCouldNotConnect:
      return "Couldn't connect to server";
    case kWeirdServerReply:
      return "Weird server reply";
    case kWriteError:
      return "Failed writing received data to disk/application";
    case kOutOfMemory:
      return "Out of memory";
    case kTimedOut:
      return "Timeout was reached";
    case kSslConnectError:
      return "SSL connect error";
    case kGotNothing:
      return "Server returned nothing (no headers, no data)";
    case kSendError:
      return "Failed sending data to the peer";
    case kRecvError:
      return "Failure when receiving data from the peer";
    case kPeerFailedVerification:
      return "SSL peer certificate or SSH remote key was not OK";
    case kCaFileBad:
      return "Problem with the SSL CA cert (path? access rights?)";
    default:
      return std::string();
  }
}

}  // namespace cvinetr
