/*
 * Builds the signed manifests and ZIP packages that the update tests serve, and reads and writes
 * their files. A test makes a package in memory, derives a manifest from its bytes, and has a
 * Signer wrap that in an envelope which the same Signer's table can verify. Failures while making
 * keys, signatures or archives mostly abort the process, since no test could go on without them.
 */
#include "core/update/update_test_util.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/codec.h"

namespace norvalet::update::testing {

// Each Signer makes a fresh key pair, so two with the same key id still cannot verify each other's
// envelopes.
Signer::Signer(std::string key_id) : key_id_(std::move(key_id)) {
  auto pair = crypto::GenerateEd25519();
  if (!pair) std::abort();
  pair_ = std::move(*pair);
}

KeyTable Signer::Table() const { return KeyTable{{key_id_, pair_.pub}}; }

std::string Signer::EnvelopeOf(std::string_view payload, bool with_prefix) const {
  Bytes message;
  // The prefix goes only into the signed message; the payload field below carries the bare bytes,
  // so a verifier has to add the prefix itself.
  if (with_prefix) message.assign(kManifestSigPrefix.begin(), kManifestSigPrefix.end());
  message.insert(message.end(), payload.begin(), payload.end());
  auto sig = crypto::Ed25519Sign(pair_.priv, message);
  if (!sig) std::abort();
  OJson env{{"payload", Base64Encode(AsBytes(payload))},
            {"signature", Base64Encode(*sig)},
            {"keyId", key_id_}};
  return env.dump();
}

std::string Sha256Hex(std::string_view data) { return HexEncode(crypto::Sha256(AsBytes(data))); }

// Size and hash come from the bytes given, so "pkg" yields size 3; changing the package afterwards
// makes the manifest wrong for it.
OJson ManifestFor(std::string_view package, std::string file, int64_t build) {
  return OJson{{"format", 1},
               {"product", "norvalet"},
               {"platform", "linux"},
               {"version", "1.2.0"},
               {"build", build},
               {"minBuild", 0},
               {"file", std::move(file)},
               {"size", package.size()},
               {"sha256", Sha256Hex(package)},
               {"notes", "修复若干问题"},
               {"publishedAt", "2024-05-01T12:00:00Z"}};
}

std::string MakeZip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) std::abort();
  // zip_close gives up the archive's reference to the source; this extra one keeps the buffer
  // alive so the finished bytes can be read back.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (z == nullptr) std::abort();
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    if (e.name.ends_with("/") && e.data.empty()) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The final 0 tells libzip not to free the data. It does not copy it either, so the entries
      // must live until zip_close reads them.
      zip_source_t* data = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      // Names are added raw: the tests need names libzip would otherwise clean up.
      index = zip_file_add(z, e.name.c_str(), data, ZIP_FL_ENC_RAW);
    }
    if (index < 0) std::abort();
    if (e.unix_mode) {
      // The Unix mode sits in the upper 16 bits: 0100755 is 0x81ED, stored as 0x81ED0000.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *e.unix_mode << 16);
    } else {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0);
    }
  }
  // The archive is written only here, so the size can be taken only afterwards.
  if (zip_close(z) != 0) std::abort();
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

std::string MinimalPackage(std::string_view desktop_script) {
  return MakeZip({{"norvalet", std::string(desktop_script), 0100755},
                  {"norvalet-core", "#!/bin/sh\nexit 0\n", 0100755},
                  {"data/", "", 040755},
                  {"data/readme.txt", "new", 0100644}});
}

// A missing file gives an empty string, which lets tests poll for one that is yet to appear.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& p, std::string_view data, unsigned mode) {
  std::filesystem::create_directories(p.parent_path());
  {
    // The block closes the stream, and so flushes it, before the mode is set.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ::chmod(p.c_str(), mode);
}

}  // namespace norvalet::update::testing
