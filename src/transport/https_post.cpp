#include "transport/https_post.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>

#include "transport/response_file.h"

namespace cvinetr {

namespace {

struct Sink {
  ResponseFile* file;
  uint64_t limit;
  int32_t failure = kTransportOk;
  std::string failureText;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->file->size() + n > sink->limit) {
    sink->failure = kResponseTooLarge;
    sink->failureText = "response larger than " + std::to_string(sink->limit) + " bytes";
    return 0;
  }
  platform::Status s = sink->file->Append(data, n);
  if (!s.ok()) {
    sink->failure = kResponseFileFailed;
    sink->failureText = "cannot write the response file: " + s.ToString();
    return 0;
  }
  return n;
}

class Headers {
 public:
  ~Headers() { curl_slist_free_all(list_); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

class Easy {
 public:
  Easy() : h_(curl_easy_init()) {}
  ~Easy() {
    if (h_) curl_easy_cleanup(h_);
  }
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

PostResult Fail(int32_t code, std::string text) {
  PostResult r;
  r.code = code;
  r.errorText = std::move(text);
  return r;
}

bool HasLineBreak(const std::string& s) {
  return s.find('\r') != std::string::npos || s.find('\n') != std::string::npos;
}

// libcurl logs the secrets of every TLS session to the file SSLKEYLOGFILE
// names when it was set up, by a callback on each TLS context; this one runs
// after libcurl's set-up of the context and takes that callback off again.
// So no session of this transport is ever logged, whatever the environment
// of the process that loaded it says (the host program removes the
// variable; a process that is not ours may not).
CURLcode NoKeyLog(CURL*, void* sslContext, void*) {
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(sslContext), nullptr);
  return CURLE_OK;
}

bool curlReady = false;

}  // namespace

void StartTransport() {
  if (!curlReady) curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

bool CanSend() {
  if (!curlReady) return false;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // OpenSSL's: the TLS context NoKeyLog is handed is an SSL_CTX.
  return info && (info->features & CURL_VERSION_SSL) && info->ssl_version &&
         std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
}

void StopTransport() {
  if (curlReady) curl_global_cleanup();
  curlReady = false;
}

std::string DescribeCode(int32_t code) {
  std::string own = DescribeOwnCode(code);
  if (!own.empty()) return own;
  if (code > 0 && code < 1000) return curl_easy_strerror(static_cast<CURLcode>(code));
  return "Unknown transport error " + std::to_string(code);
}

PostResult HttpsPost(const PostOptions& options, const std::string& url,
                     const std::vector<std::string>& headers, const std::string& body,
                     const std::string& tempDir) {
  if (url.compare(0, 8, "https://") != 0) return Fail(kBadArgument, "only https URLs are sent");
  if (HasLineBreak(url)) return Fail(kBadArgument, "line break in the URL");

  Headers list;
  for (const std::string& h : headers) {
    if (h.empty()) continue;
    if (HasLineBreak(h) || h.find(':') == std::string::npos) {
      return Fail(kBadArgument, "malformed header line");
    }
    if (!list.Add(h)) return Fail(kInitFailed, "out of memory");
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (!list.Add("Expect:")) return Fail(kInitFailed, "out of memory");

  Easy easy;
  CURL* h = easy.get();
  if (!h) return Fail(kInitFailed, "cannot create a transfer");

  ResponseFile file;
  platform::Status fs = file.Create(tempDir);
  if (!fs.ok()) return Fail(kResponseFileFailed, "cannot create the response file: " + fs.ToString());

  Sink sink{&file, options.maxResponseBytes, kTransportOk, std::string()};
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Any failure to set one of these is a failure of the request: a transfer
  // that might run with weaker settings is never started.
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_CTX_FUNCTION, &NoKeyLog);
  if (!options.caFile.empty()) {
    set(CURLOPT_CAINFO, options.caFile.c_str());
    // The bundle replaces the system's store: the certificate directory
    // that libcurl was built with is not searched beside it.
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeoutMs));
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_WRITEFUNCTION, &WriteBody);
  set(CURLOPT_WRITEDATA, &sink);
  if (rc != CURLE_OK) return Fail(rc, std::string("cannot configure the transfer: ") + curl_easy_strerror(rc));

  rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (sink.failure != kTransportOk) return Fail(sink.failure, sink.failureText);
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Fail(rc, text);
  }

  PostResult result;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  fs = file.Keep();
  if (!fs.ok()) return Fail(kResponseFileFailed, "cannot write the response file: " + fs.ToString());
  result.responsePath = file.path();
  return result;
}

}  // namespace cvinetr
