// The certificates of a CA file, which replace the system's store: a
// server's certificate is accepted only when its chain reaches one of them
// and it names the host asked for.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace cvinetr {

class CaRoots {
 public:
  CaRoots() = default;
  ~CaRoots();
  CaRoots(const CaRoots&) = delete;
  CaRoots& operator=(const CaRoots&) = delete;

  // Reads every PEM certificate of the file. False, with the reason, when
  // the file cannot be read, holds no certificate or one that does not
  // decode: a bundle is taken whole or not at all.
  bool Load(const std::string& path, std::string* why);

  // The chain of cert (with the intermediates its server sent beside it) up
  // to a certificate of the file, each link valid now and for server use,
  // and the host name checked by the system's TLS server policy.
  bool Verify(PCCERT_CONTEXT cert, const std::wstring& host, std::string* why) const;

 private:
  HCERTSTORE store_ = nullptr;
};

}  // namespace cvinetr
