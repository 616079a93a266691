#include "transport/win32/ca_roots_win32.h"

#include <winhttp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os/env.h"

namespace cvinetr {

namespace {

constexpr const char* kBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEnd = "-----END CERTIFICATE-----";
constexpr uint64_t kMaxFileBytes = 4u << 20;

// What may be set on a link of an accepted chain: the top is not in the
// system's store (the file is the trust, not the store), nobody asked about
// revocation, and the chain may stop at a certificate of the file that is
// not self-signed, as the Linux transport's partial chains do.
constexpr DWORD kAcceptedStatus = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                  CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

struct StoreCloser {
  void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

bool ReadWhole(const std::string& path, std::string* text, std::string* why) {
  std::unique_ptr<platform::File> file;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenRead, &file);
  uint64_t size = 0;
  if (s.ok()) s = file->Size(&size);
  if (s.ok() && size > kMaxFileBytes) {
    *why = "the CA file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  if (s.ok()) {
    text->resize(size);
    size_t got = 0;
    s = file->ReadAt(0, text->data(), text->size(), &got);
    if (s.ok() && got != size) s = platform::Status::Error(platform::Status::kIoError, 0, "short read");
  }
  if (!s.ok()) {
    *why = "cannot read the CA file: " + s.ToString();
    return false;
  }
  return true;
}

// One PEM block's DER bytes.
bool Decode(const std::string& block, std::vector<BYTE>* der) {
  DWORD n = 0;
  DWORD size = static_cast<DWORD>(block.size());
  if (!CryptStringToBinaryA(block.c_str(), size, CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr)) {
    return false;
  }
  der->resize(n);
  if (!CryptStringToBinaryA(block.c_str(), size, CRYPT_STRING_BASE64HEADER, der->data(), &n, nullptr, nullptr)) {
    return false;
  }
  der->resize(n);
  return n > 0;
}

std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(v));
  return buf;
}

// The very certificate, byte for byte: the system's own comparison of
// certificates looks at the issuer and serial number alone, which anyone can
// copy into a root of their own.
bool InFile(HCERTSTORE store, PCCERT_CONTEXT cert) {
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    if (c->cbCertEncoded == cert->cbCertEncoded &&
        std::memcmp(c->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0) {
      CertFreeCertificateContext(c);
      return true;
    }
  }
  return false;
}

}  // namespace

CaRoots::~CaRoots() {
  if (store_) CertCloseStore(store_, 0);
}

bool CaRoots::Load(const std::string& path, std::string* why) {
  std::string text;
  if (!ReadWhole(path, &text, why)) return false;
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) {
    *why = "cannot make a certificate store";
    return false;
  }
  int count = 0;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    end += std::strlen(kEnd);
    std::string block = text.substr(at, end - at);
    at = end;
    std::vector<BYTE> der;
    if (!Decode(block, &der) ||
        !CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(store.get()), X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      *why = "certificate " + std::to_string(count + 1) + " of the CA file does not decode";
      return false;
    }
    ++count;
  }
  if (count == 0) {
    *why = "no certificate in the CA file";
    return false;
  }
  if (store_) CertCloseStore(store_, 0);
  store_ = store.release();
  return true;
}

bool CaRoots::Verify(PCCERT_CONTEXT cert, const std::wstring& host, std::string* why) const {
  if (!store_ || !cert) {
    *why = "no certificate to check";
    return false;
  }
  // The chain may use the file's certificates and what the server sent.
  Store pool(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!pool || !CertAddStoreToCollection(static_cast<HCERTSTORE>(pool.get()), store_, 0, 0) ||
      (cert->hCertStore && !CertAddStoreToCollection(static_cast<HCERTSTORE>(pool.get()), cert->hCertStore, 0, 0))) {
    *why = "cannot make a certificate store";
    return false;
  }
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT raw = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, static_cast<HCERTSTORE>(pool.get()), &para, 0, nullptr,
                               &raw)) {
    *why = "cannot build the certificate chain";
    return false;
  }
  Chain chain(raw);
  if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) {
    *why = "empty certificate chain";
    return false;
  }
  // The first link that is a certificate of the file anchors the chain;
  // every link up to it must be sound.
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  DWORD anchor = simple->cElement;
  for (DWORD i = 0; i < simple->cElement && anchor == simple->cElement; ++i) {
    if (InFile(store_, simple->rgpElement[i]->pCertContext)) anchor = i;
  }
  if (anchor == simple->cElement) {
    *why = "the certificate chain does not reach a certificate of the CA file";
    return false;
  }
  for (DWORD i = 0; i <= anchor; ++i) {
    DWORD status = simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~kAcceptedStatus;
    if (status != 0) {
      *why = "certificate " + std::to_string(i + 1) + " of the chain does not verify (trust status " +
             Hex(status) + ")";
      return false;
    }
  }

  // The host name, and the rest of what a TLS server must show, as the
  // system checks it; only the root's place outside the system's store is
  // let pass, since the file stands for the store here.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  std::wstring name = host;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS result = {};
  result.cbSize = sizeof result;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result)) {
    *why = "cannot check the certificate's host name";
    return false;
  }
  if (result.dwError != 0) {
    *why = result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)
               ? std::string("the certificate does not name the host")
               : "the certificate is not valid for a TLS server (" + Hex(result.dwError) + ")";
    return false;
  }
  return true;
}

}  // namespace cvinetr
