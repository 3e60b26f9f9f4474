/*
 * Creates, once per process, a small test PKI of P-256 keys and X.509 certificates, and writes
 * each one as PEM files into a new private temporary directory. Holder builds each CA before the
 * certificates it signs, because make reads the issuer's certificate and key through a pointer
 * into the same TestCertificates. The Holder is a function-local static, so the files exist from
 * the first call until static destruction removes the directory. Steps that go through check throw
 * std::runtime_error when they fail.
 */
#include "testing/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nubo_testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

std::unique_ptr<EVP_PKEY, KeyFree> make_key() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // With no config database, extensions such as the key identifiers take the subject and issuer
  // certificates from this context. For a self-signed CA, both are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "bad extension");
  // X509_add_ext stores its own copy, so this one is freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The returned pointer points into the BIO's buffer, so the string copies the data before
  // BIO_free releases it.
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  check(static_cast<bool>(out), "cannot write a PEM file");
}

struct Profile {
  std::string common_name;
  const CertifiedKey* issuer = nullptr;  // null: self-signed CA
  const char* subject_alt_name = nullptr;
  const char* extended_key_usage = nullptr;
  // Validity offsets in days from now. Starting one day back keeps a new certificate valid even
  // for a verifier whose clock runs slightly behind.
  long not_before_days = -1;
  long not_after_days = 30;
};

CertifiedKey make(const Profile& profile, const std::string& dir, const std::string& name) {
  CertifiedKey out;
  out.key = make_key();
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  check(cert != nullptr, "X509_new failed");
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial positive, since ASN.1 integers are signed.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Each day is 86400 seconds. The defaults give validity from one day ago to 30 days ahead, and
  // the expired profile's -30 to -1 lies wholly in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert), profile.not_before_days * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), profile.not_after_days * 86400L);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(profile.common_name.c_str()),
                             -1, -1, 0);
  // The public key must be set before the subject key identifier below, because its "hash" value
  // is computed from this key.
  X509_set_pubkey(cert, out.key.get());
  // A null issuer makes the certificate self-signed: it names itself as issuer and signs with its
  // own key.
  X509* issuer_cert = profile.issuer ? profile.issuer->cert.get() : cert;
  EVP_PKEY* issuer_key = profile.issuer ? profile.issuer->key.get() : out.key.get();
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
  // A CA gets CA:TRUE and certificate-signing usage. A leaf gets CA:FALSE, digital signature only,
  // and an authority key identifier taken from the issuer.
  if (profile.issuer == nullptr) {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
  }
  if (profile.subject_alt_name) {
    add_extension(cert, issuer_cert, NID_subject_alt_name, profile.subject_alt_name);
  }
  if (profile.extended_key_usage) {
    add_extension(cert, issuer_cert, NID_ext_key_usage, profile.extended_key_usage);
  }
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing failed");
  out.cert_pem = to_pem(cert);
  out.key_pem = to_pem(out.key.get());
  out.cert_file = dir + "/" + name + ".crt";
  out.key_file = dir + "/" + name + ".key";
  write_file(out.cert_file, out.cert_pem);
  write_file(out.key_file, out.key_pem);
  return out;
}

std::string make_private_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nubo_http_pki_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory with owner-only
  // permissions.
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  return pattern;
}

struct Holder {
  TestCertificates pki;
  Holder() {
    pki.dir = make_private_dir();
    const std::string& d = pki.dir;
    constexpr const char* kLoopback = "IP:127.0.0.1,DNS:localhost";
    pki.ca = make({.common_name = "nubo test CA"}, d, "ca");
    pki.rogue_ca = make({.common_name = "rogue test CA"}, d, "rogue_ca");
    pki.server = make({.common_name = "127.0.0.1",
                       .issuer = &pki.ca,
                       .subject_alt_name = kLoopback,
                       .extended_key_usage = "serverAuth"},
                      d, "server");
    pki.expired_server = make({.common_name = "127.0.0.1",
                               .issuer = &pki.ca,
                               .subject_alt_name = kLoopback,
                               .extended_key_usage = "serverAuth",
                               .not_before_days = -30,
                               .not_after_days = -1},
                              d, "expired_server");
    pki.wrong_host_server = make({.common_name = "wrong.example.invalid",
                                  .issuer = &pki.ca,
                                  .subject_alt_name = "DNS:wrong.example.invalid",
                                  .extended_key_usage = "serverAuth"},
                                 d, "wrong_host_server");
    pki.rogue_server = make({.common_name = "127.0.0.1",
                             .issuer = &pki.rogue_ca,
                             .subject_alt_name = kLoopback,
                             .extended_key_usage = "serverAuth"},
                            d, "rogue_server");
    pki.client = make(
        {.common_name = "nubo test client", .issuer = &pki.ca, .extended_key_usage = "clientAuth"},
        d, "client");
    pki.rogue_client = make({.common_name = "rogue test client",
                             .issuer = &pki.rogue_ca,
                             .extended_key_usage = "clientAuth"},
                            d, "rogue_client");
    // not_pem_file holds plain text that a certificate loader cannot parse, and missing_file names
    // a path that is never created.
    pki.not_pem_file = d + "/not_pem.txt";
    write_file(pki.not_pem_file, "this is not a certificate\n");
    pki.missing_file = d + "/missing.pem";
  }
  ~Holder() {
    std::error_code ignored;
    // The error_code overload means a cleanup failure during static destruction is ignored and
    // does not throw.
    std::filesystem::remove_all(pki.dir, ignored);
  }
};

}  // namespace

const TestCertificates& test_certificates() {
  // Built on the first call and initialised only once, even if several threads make that first
  // call; every later call shares it.
  static const Holder holder;
  return holder.pki;
}

}  // namespace nubo_testing
