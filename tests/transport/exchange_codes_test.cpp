// The codes and texts the Windows transport gives for failures of the
// exchange are libcurl's: each one it names must be libcurl's code for that
// text, so that callers see one set on every system.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "transport/https_post.h"

namespace {

TEST(ExchangeCodes, AreLibcurlsCodesWithLibcurlsTexts) {
  int named = 0;
  for (int32_t code = 1; code < 1000; ++code) {
    std::string text = cvinetr::CurlCodeText(code);
    if (text.empty()) continue;
    ++named;
    EXPECT_EQ(text, curl_easy_strerror(static_cast<CURLcode>(code))) << code;
  }
  EXPECT_EQ(named, 14);
  // The failures the callers tell apart are where libcurl puts them.
  using namespace cvinetr::exchange;
  EXPECT_EQ(kPeerFailedVerification, int32_t{CURLE_PEER_FAILED_VERIFICATION});
  EXPECT_EQ(kCaFileBad, int32_t{CURLE_SSL_CACERT_BADFILE});
  EXPECT_EQ(kTimedOut, int32_t{CURLE_OPERATION_TIMEDOUT});
  EXPECT_EQ(kCouldNotConnect, int32_t{CURLE_COULDNT_CONNECT});
  EXPECT_EQ(kSslConnectError, int32_t{CURLE_SSL_CONNECT_ERROR});
  EXPECT_EQ(kCouldNotResolveHost, int32_t{CURLE_COULDNT_RESOLVE_HOST});
}

}  // namespace
