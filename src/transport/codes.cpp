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

}  // namespace cvinetr
