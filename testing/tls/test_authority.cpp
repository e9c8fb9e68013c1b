/*
 * Makes a certificate authority for tests with OpenSSL and issues P-256 server certificates signed
 * by it, all handed out as PEM text. Create builds the self-signed authority and a default server
 * certificate; LoadOrCreate keeps such a set in a folder and renews what no longer serves;
 * SharedAuthority makes one for the whole process and publishes its certificate through
 * SSL_CERT_FILE. Issue signs with the key and certificate in keys_, so both must be in place
 * before it is called.
 */
#include "testing/tls/test_authority.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

namespace norvalet::testtls {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued error and drops the rest, so that a later failure is not blamed on
// leftovers of this one.
Error OpenSslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Error("testtls: " + std::string(what) + ": " + buf);
}

Result<PkeyPtr> NewKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSslError("EC key generation"));
  return key;
}

Result<std::string> BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  if (len < 0) return Fail(Error("testtls: empty PEM"));
  // The bytes belong to the BIO, so they are copied before the caller frees it.
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Fail(OpenSslError("PEM cert"));
  return BioText(bio.get());
}

Result<std::string> KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(OpenSslError("PEM key"));
  return BioText(bio.get());
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," sets that flag. The
// issuer is there for extensions that are derived from its certificate; the authority passes
// itself for both.
Status AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return Fail(OpenSslError("extension " + value));
  // X509_add_ext stores a copy, so ext is freed here whether or not it succeeds.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) return Fail(OpenSslError("add extension"));
  return Ok();
}

// A certificate with a random serial, the given validity and subject, not yet signed.
Result<X509Ptr> NewCert(EVP_PKEY* key, const std::string& common_name,
                        std::chrono::seconds not_before, std::chrono::seconds not_after) {
  X509Ptr cert(X509_new());
  if (!cert) return Fail(OpenSslError("X509_new"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(OpenSslError("serial"));
  serial[0] &= 0x7f;  // a positive INTEGER
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // From here on a step runs only if those before it succeeded, which leaves one check at the end
  // and lets bn be freed on every path.
  bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // The field counts from zero: 2 means X.509 version 3, the one that has extensions.
  ok = ok && X509_set_version(cert.get(), 2) == 1;
  // Both limits are offsets in seconds from now; a negative one lies in the past.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before.count()) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after.count()) != nullptr;
  ok = ok && X509_set_pubkey(cert.get(), key) == 1;
  // This points into the certificate, so the entries added below change it directly, and it must
  // not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("Norvalet tests"),
                                        -1, -1, 0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                        -1, -1, 0) == 1;
  if (!ok) return Fail(OpenSslError("certificate fields"));
  return cert;
}

}  // namespace

struct TestAuthority::Keys {
  PkeyPtr ca_key;
  X509Ptr ca_cert;
};

TestAuthority::TestAuthority() : keys_(std::make_unique<Keys>()) {}
// Defined after Keys, because destroying the owned object needs its complete type.
TestAuthority::~TestAuthority() = default;

Result<std::shared_ptr<TestAuthority>> TestAuthority::Create() {
  std::shared_ptr<TestAuthority> ca(new TestAuthority());
  ASSIGN_OR_RETURN(ca->keys_->ca_key, NewKey());
  // Valid from an hour ago, so that a clock running slightly behind still accepts it, and for 30
  // days from now.
  ASSIGN_OR_RETURN(ca->keys_->ca_cert,
                   NewCert(ca->keys_->ca_key.get(), "Norvalet Test CA", -std::chrono::hours(1),
                           std::chrono::hours(24 * 30)));
  X509* cert = ca->keys_->ca_cert.get();
  // Issuer and subject are the same name, as a self-signed certificate requires.
  if (X509_set_issuer_name(cert, X509_get_subject_name(cert)) != 1)
    return Fail(OpenSslError("issuer"));
  // With pathlen:0 the authority may sign server certificates but no further authority below it.
  RETURN_IF_ERROR(AddExt(cert, cert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
  RETURN_IF_ERROR(AddExt(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign"));
  // Issue relies on this identifier: its "keyid:always" copies it into each server certificate and
  // fails if it is absent.
  RETURN_IF_ERROR(AddExt(cert, cert, NID_subject_key_identifier, "hash"));
  // Signed last, since the signature covers the fields and extensions set above. X509_sign returns
  // the signature's size, hence the test for <= 0.
  if (X509_sign(cert, ca->keys_->ca_key.get(), EVP_sha256()) <= 0)
    return Fail(OpenSslError("CA signature"));
  ASSIGN_OR_RETURN(ca->ca_cert_pem_, CertPem(cert));
  ASSIGN_OR_RETURN(ca->server_, ca->Issue(CertSpec{}));
  return ca;
}

Result<ServerCert> TestAuthority::Issue(const CertSpec& wanted) const {
  ASSIGN_OR_RETURN(PkeyPtr key, NewKey());
  ASSIGN_OR_RETURN(X509Ptr cert,
                   NewCert(key.get(), wanted.common_name, wanted.not_before, wanted.not_after));
  X509* ca_cert = keys_->ca_cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert)) != 1)
    return Fail(OpenSslError("issuer"));
  std::string san;
  for (const std::string& dns : wanted.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : wanted.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  RETURN_IF_ERROR(AddExt(cert.get(), ca_cert, NID_basic_constraints, "critical,CA:FALSE"));
  RETURN_IF_ERROR(
      AddExt(cert.get(), ca_cert, NID_key_usage, "critical,digitalSignature,keyAgreement"));
  RETURN_IF_ERROR(AddExt(cert.get(), ca_cert, NID_ext_key_usage, "serverAuth"));
  RETURN_IF_ERROR(AddExt(cert.get(), ca_cert, NID_subject_key_identifier, "hash"));
  RETURN_IF_ERROR(AddExt(cert.get(), ca_cert, NID_authority_key_identifier, "keyid:always"));
  // Without names the extension is left out, not added empty.
  if (!san.empty()) RETURN_IF_ERROR(AddExt(cert.get(), ca_cert, NID_subject_alt_name, san));
  if (X509_sign(cert.get(), keys_->ca_key.get(), EVP_sha256()) <= 0)
    return Fail(OpenSslError("server signature"));
  ServerCert out;
  ASSIGN_OR_RETURN(out.cert_pem, CertPem(cert.get()));
  ASSIGN_OR_RETURN(out.key_pem, KeyPem(key.get()));
  return out;
}

namespace {

constexpr char kCaCertFile[] = "/authority-cert.pem";
constexpr char kCaKeyFile[] = "/authority-key.pem";
constexpr char kServerCertFile[] = "/server-cert.pem";
constexpr char kServerKeyFile[] = "/server-key.pem";

// A file that cannot be opened gives nullopt, the normal case for a folder used for the first
// time.
std::optional<std::string> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  return text;
}

// Written owner-only and then moved into place, so a reader never meets half a key.
Status WritePrivateFile(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Error("testtls: cannot write " + path));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the expression so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  // The part file lies in the same folder as its target, so the rename can replace it in one step.
  ok = ok && std::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(part.c_str());
    return Fail(Error("testtls: cannot write " + path));
  }
  return Ok();
}

// The BIO reads straight from pem without copying it. Text that does not parse gives a null
// pointer, which LoadOrCreate tests for.
X509Ptr ParseCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

PkeyPtr ParseKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Still valid a day from now.
bool LastsADay(X509* cert) {
  time_t in_a_day = std::time(nullptr) + 24 * 3600;
  // X509_cmp_time returns 0 for a time it cannot read, so such a certificate counts as expired.
  return X509_cmp_time(X509_get0_notAfter(cert), &in_a_day) > 0;
}

}  // namespace

// Keeps the authority in the folder if its two files parse, belong together and last another day;
// otherwise it makes a new one, which brings a new server certificate with it. An authority with
// 20 hours left is therefore replaced. The server files are written back in either case.
Result<std::shared_ptr<TestAuthority>> TestAuthority::LoadOrCreate(const std::string& folder) {
  const auto ca_cert = ReadFile(folder + kCaCertFile);
  const auto ca_key = ReadFile(folder + kCaKeyFile);
  std::shared_ptr<TestAuthority> ca(new TestAuthority());
  if (ca_cert && ca_key) {
    ca->keys_->ca_cert = ParseCert(*ca_cert);
    ca->keys_->ca_key = ParseKey(*ca_key);
  }
  // The null checks come first because the OpenSSL calls after them need both objects.
  const bool kept =
      ca->keys_->ca_cert && ca->keys_->ca_key &&
      X509_check_private_key(ca->keys_->ca_cert.get(), ca->keys_->ca_key.get()) == 1 &&
      LastsADay(ca->keys_->ca_cert.get());
  // Failed parsing or matching leaves entries in OpenSSL's error queue that would otherwise show
  // up in a later, unrelated failure.
  ERR_clear_error();
  if (!kept) {
    ASSIGN_OR_RETURN(ca, Create());
    ASSIGN_OR_RETURN(std::string key_pem, KeyPem(ca->keys_->ca_key.get()));
    // If the process stops between these two writes, key and certificate do not match, and the
    // check above rejects the pair next time.
    RETURN_IF_ERROR(WritePrivateFile(folder + kCaKeyFile, key_pem));
    RETURN_IF_ERROR(WritePrivateFile(folder + kCaCertFile, ca->ca_cert_pem_));
  } else {
    ca->ca_cert_pem_ = *ca_cert;
    const auto server_cert = ReadFile(folder + kServerCertFile);
    const auto server_key = ReadFile(folder + kServerKeyFile);
    if (server_cert && server_key) {
      X509Ptr cert = ParseCert(*server_cert);
      PkeyPtr key = ParseKey(*server_key);
      // X509_verify checks the signature with the authority's key, so a server certificate left by
      // an earlier authority is not reused.
      if (cert && key && X509_check_private_key(cert.get(), key.get()) == 1 &&
          X509_verify(cert.get(), ca->keys_->ca_key.get()) == 1 && LastsADay(cert.get())) {
        ca->server_ = ServerCert{*server_cert, *server_key};
      }
      ERR_clear_error();
    }
    // Still empty when the server files were absent or did not pass, so a new certificate is
    // issued under the kept authority.
    if (ca->server_.cert_pem.empty()) {
      ASSIGN_OR_RETURN(ca->server_, ca->Issue(CertSpec{}));
    }
  }
  RETURN_IF_ERROR(WritePrivateFile(folder + kServerCertFile, ca->server_.cert_pem));
  RETURN_IF_ERROR(WritePrivateFile(folder + kServerKeyFile, ca->server_.key_pem));
  return ca;
}

Status TestAuthority::WriteCaFile(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail(Error("testtls: cannot write " + path));
  bool ok = std::fwrite(ca_cert_pem_.data(), 1, ca_cert_pem_.size(), f) == ca_cert_pem_.size();
  // fclose flushes what is buffered, so its result counts as much as that of fwrite.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return Fail(Error("testtls: cannot write " + path));
  return Ok();
}

namespace {

// State of the one authority per process, guarded by mu. Its destructor removes the temporary CA
// file at normal exit.
struct Shared {
  std::mutex mu;
  bool tried = false;
  std::shared_ptr<const TestAuthority> authority;
  std::string ca_file;
  std::optional<Error> error;
  ~Shared() {
    if (!ca_file.empty()) ::unlink(ca_file.c_str());
  }
};

Shared& SharedState() {
  // Built on the first call, so it is ready whichever caller comes first.
  static Shared shared;
  return shared;
}

Result<std::string> WriteTempCaFile(const TestAuthority& ca) {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/norvalet-test-ca-XXXXXX.pem";
  // The 4 is the length of ".pem", the suffix mkstemps leaves alone after the X's.
  int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return Fail(Error("testtls: cannot create a temporary CA file"));
  ::close(fd);
  if (auto st = ca.WriteCaFile(path); !st) {
    ::unlink(path.c_str());
    return Fail(st.error());
  }
  return path;
}

}  // namespace

Result<std::shared_ptr<const TestAuthority>> SharedAuthority() {
  Shared& shared = SharedState();
  std::lock_guard lock(shared.mu);
  if (!shared.tried) {
    // Set before the attempt, so a failure is remembered: later callers get the same error instead
    // of a second try.
    shared.tried = true;
    auto made = TestAuthority::Create();
    if (!made) {
      shared.error = made.error();
    } else if (auto path = WriteTempCaFile(**made); !path) {
      shared.error = path.error();
    } else {
      // The file is complete before the environment names it. Processes started afterwards inherit
      // the variable, and OpenSSL's default trust lookup reads it.
      shared.ca_file = *path;
      ::setenv("SSL_CERT_FILE", shared.ca_file.c_str(), 1);
      shared.authority = std::move(*made);
    }
  }
  if (shared.error) return Fail(*shared.error);
  return shared.authority;
}

// Creates nothing itself: the path is empty until SharedAuthority has succeeded.
std::string SharedCaFile() {
  Shared& shared = SharedState();
  std::lock_guard lock(shared.mu);
  return shared.ca_file;
}

}  // namespace norvalet::testtls
