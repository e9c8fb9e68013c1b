// A certificate authority made fresh at test start, so tests and local runs speak real TLS with
// certificate checks on. The authority's certificate reaches clients through SSL_CERT_FILE,
// which OpenSSL's default verify paths read when a client context is made.
//
// Keys are P-256: every TLS stack we meet accepts them and they are fast to generate.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace norvalet::testtls {

// What a server certificate names and how long it is valid, relative to now. The defaults are
// what the test server uses: 127.0.0.1, ::1 and localhost, valid from an hour ago for a week.
struct CertSpec {
  std::string common_name = "norvalet-testserver";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
  std::chrono::seconds not_before = -std::chrono::hours(1);
  std::chrono::seconds not_after = std::chrono::hours(24 * 7);
};

// A server certificate chain and its private key, both PEM.
struct ServerCert {
  std::string cert_pem;
  std::string key_pem;
};

class TestAuthority {
 public:
  // A new CA key and self-signed CA certificate, plus a default server certificate it signed.
  static Result<std::shared_ptr<TestAuthority>> Create();

  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& CaCertPem() const { return ca_cert_pem_; }
  // The certificate for 127.0.0.1, ::1 and localhost made by Create.
  const ServerCert& Server() const { return server_; }

  // Another server certificate from this authority: wrong names or an expired one for tests of
  // certificate errors.
  Result<ServerCert> Issue(const CertSpec& wanted) const;

  // Writes the CA certificate (PEM) to path, replacing the file.
  Status WriteCaFile(const std::string& path) const;

  // The authority kept in `folder` (its key and certificate, and the server's, as PEM files
  // readable by the owner alone), made and kept there when the folder holds none, or when the
  // kept one ends within a day. A kept server certificate that ends within a day is issued
  // again from the kept authority, which clients already trust. So a server restarted on the
  // same folder is trusted by every client that trusted it before.
  static Result<std::shared_ptr<TestAuthority>> LoadOrCreate(const std::string& folder);

 private:
  struct Keys;
  TestAuthority();
  std::unique_ptr<Keys> keys_;
  std::string ca_cert_pem_;
  ServerCert server_;
};

// The authority shared by everything in this process, made on first use. Its CA certificate is
// written to a private temporary file, removed at exit, and SSL_CERT_FILE points at it, so every
// client TLS context made afterwards trusts it. Call before the first client context is made.
// Thread-safe; a failure is returned to every caller.
Result<std::shared_ptr<const TestAuthority>> SharedAuthority();

// The path of the shared authority's CA file (empty until SharedAuthority succeeded).
std::string SharedCaFile();

}  // namespace norvalet::testtls
