#include "https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <strings.h>

namespace cvtest {

namespace {

constexpr int kMaxConnections = 16;
constexpr int kLifetimeMs = 30000;
constexpr int kIoTimeoutMs = 5000;
constexpr size_t kMaxRequestBytes = 1 << 20;

SSL_CTX* Ctx(void* p) { return static_cast<SSL_CTX*>(p); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

void SetIoTimeout(int fd) {
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool ParseHead(const std::string& head, ReceivedRequest* req) {
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req->method = first.substr(0, sp1);
  req->target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req->headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  return true;
}

}  // namespace

std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return v;
  }
  return std::string();
}

std::string QuickBaseAddRecordOk(int rid) {
  return "<?xml version=\"1.0\" ?>\n<qdbapi>\n<action>API_AddRecord</action>\n<errcode>0</errcode>\n"
         "<errtext>No error</errtext>\n<rid>" +
         std::to_string(rid) + "</rid>\n<update_id>1205780029699</update_id>\n</qdbapi>\n";
}

std::string QuickBaseError(int code, const std::string& text) {
  return "<?xml version=\"1.0\" ?>\n<qdbapi>\n<action>API_AddRecord</action>\n<errcode>" +
         std::to_string(code) + "</errcode>\n<errtext>" + text + "</errtext>\n</qdbapi>\n";
}

HttpsTestServer::HttpsTestServer(const std::string& certPem, const std::string& keyPem)
    : certPem_(certPem), keyPem_(keyPem), responseBody_(QuickBaseAddRecordOk(1)) {}

HttpsTestServer::~HttpsTestServer() {
  Stop();
  if (ctx_) SSL_CTX_free(Ctx(ctx_));
}

void HttpsTestServer::Start() {
  // A client that gave up must not end the test process when the answer is
  // written.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new");
  ctx_ = ctx;
  BIO* cb = BIO_new_mem_buf(certPem_.data(), static_cast<int>(certPem_.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(keyPem_.data(), static_cast<int>(keyPem_.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("test server certificate");

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 8) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

void HttpsTestServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void HttpsTestServer::SetResponse(const std::string& body, int status) {
  std::lock_guard<std::mutex> lock(mu_);
  responseBody_ = body;
  responseStatus_ = status;
}

void HttpsTestServer::SetDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  delayMs_ = ms;
}

std::vector<ReceivedRequest> HttpsTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

uint16_t HttpsTestServer::UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there now
  return ntohs(addr.sin_port);
}

void HttpsTestServer::Run() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
  while (!stop_ && connections_ < kMaxConnections && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    SetIoTimeout(fd);
    Serve(fd);
    close(fd);
  }
}

void HttpsTestServer::Serve(int fd) {
  SSL* ssl = SSL_new(Ctx(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ++failedHandshakes_;
    SSL_free(ssl);
    ERR_clear_error();
    return;
  }
  std::string data;
  char buf[4096];
  size_t headEnd = std::string::npos;
  size_t need = 0;
  ReceivedRequest req;
  bool complete = false;
  while (data.size() < kMaxRequestBytes) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, n);
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      if (!ParseHead(data.substr(0, headEnd), &req)) break;
      std::string cl = req.Header("Content-Length");
      need = cl.empty() ? 0 : std::stoul(cl);
    }
    if (data.size() >= headEnd + 4 + need) {
      req.body = data.substr(headEnd + 4, need);
      complete = true;
      break;
    }
  }
  // A client that sends nothing or gives up early still counts once seen.
  if (headEnd != std::string::npos) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req);
  }
  if (complete) {
    int delay, status;
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mu_);
      delay = delayMs_;
      status = responseStatus_;
      body = responseBody_;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                        "\r\nContent-Type: text/xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace cvtest
