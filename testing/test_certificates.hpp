// Certificates for TLS tests, made with the OpenSSL API when first asked for: a test CA, server
// certificates (trusted, expired, for the wrong host, from a rogue CA), client certificates
// (trusted, from a rogue CA) and the PEM files of each in a private temporary folder that is
// removed at process exit.
//
//   const nubo_testing::TestCertificates& pki = nubo_testing::test_certificates();
//   nubo_http::TlsOptions tls{.ca_file = pki.ca.cert_file};
//
// Made once per process; read-only afterwards and safe to share between threads.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace nubo_testing {

struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

// A certificate with its private key, in memory and as PEM files.
struct CertifiedKey {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string cert_pem;
  std::string key_pem;
  std::string cert_file;
  std::string key_file;
};

struct TestCertificates {
  std::string dir;                 // the folder of the PEM files
  CertifiedKey ca;                 // the CA the clients are told to trust
  CertifiedKey rogue_ca;           // a CA nobody trusts
  CertifiedKey server;             // for 127.0.0.1 and localhost, from `ca`
  CertifiedKey expired_server;     // like `server`, but expired
  CertifiedKey wrong_host_server;  // from `ca`, for another host name only
  CertifiedKey rogue_server;       // like `server`, but from `rogue_ca`
  CertifiedKey client;             // client certificate from `ca`
  CertifiedKey rogue_client;       // client certificate from `rogue_ca`
  std::string not_pem_file;        // a file that holds no PEM data
  std::string missing_file;        // a path in `dir` that does not exist
};

// Returns the process's test certificates, making them on first call.
const TestCertificates& test_certificates();

}  // namespace nubo_testing
