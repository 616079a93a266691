// Certificates for a test HTTPS server, made fresh by each test: a CA and a
// server certificate it signs, with the subject alternative names given.
#pragma once

#include <string>

namespace cvtest {

struct TestPki {
  std::string caPem;    // the CA certificate a client trusts
  std::string certPem;  // the server's certificate
  std::string keyPem;   // the server's private key
};

// san: an OpenSSL subjectAltName value such as "IP:127.0.0.1".
TestPki MakeTestPki(const std::string& san = "IP:127.0.0.1", int validDays = 2);

}  // namespace cvtest
