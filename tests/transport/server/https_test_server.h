// A small HTTPS server on 127.0.0.1 for tests: it answers every POST with a
// set response, records what it received, and stops by itself after a
// bounded number of connections or a bounded lifetime.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cvtest {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // case-insensitive, "" if absent
};

// The service's XML API answers.
std::string QuickBaseAddRecordOk(int rid);
std::string QuickBaseError(int code, const std::string& text);

class HttpsTestServer {
 public:
  HttpsTestServer(const std::string& certPem, const std::string& keyPem);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void Start();  // throws when it cannot listen
  void Stop();

  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  void SetResponse(const std::string& body, int status = 200);
  void SetDelayMs(int ms);  // wait this long before answering

  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_; }
  int failedHandshakes() const { return failedHandshakes_; }

  // A loopback port where nothing listens.
  static uint16_t UnusedPort();

 private:
  void Run();
  void Serve(int fd);

  std::string certPem_, keyPem_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> failedHandshakes_{0};

  mutable std::mutex mu_;
  std::string responseBody_;
  int responseStatus_ = 200;
  int delayMs_ = 0;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace cvtest
