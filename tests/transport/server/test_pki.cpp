#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace cvtest {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
  Key k(EVP_EC_gen("P-256"));
  Check(k != nullptr, "key generation");
  return k;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const std::string& cn, long serial, int validDays) {
  Cert c(X509_new());
  Check(c != nullptr, "certificate");
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), static_cast<long>(validDays) * 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

std::string Pem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n);
}

std::string Pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n);
}

}  // namespace

TestPki MakeTestPki(const std::string& san, int validDays) {
  static long serial = 1000;
  Key caKey = NewKey();
  Cert ca = NewCert(caKey.get(), "CVDBRX Test CA", ++serial, validDays);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

  Key key = NewKey();
  Cert leaf = NewCert(key.get(), "cvdbrx test server", ++serial, validDays);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  AddExt(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExt(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
  AddExt(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  AddExt(leaf.get(), ca.get(), NID_subject_alt_name, san);
  Check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "signature");

  return TestPki{Pem(ca.get()), Pem(leaf.get()), Pem(key.get())};
}

}  // namespace cvtest
