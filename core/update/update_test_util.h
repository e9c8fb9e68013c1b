// Test support of the update component: manifests signed with a key pair made at run time, and
// ZIP packages written with libzip, so no key or archive is ever committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/update/keys.h"

namespace norvalet::update::testing {

// The package that the tests' manifests name.
inline constexpr char kPackageFile[] = "norvalet-20.zip";

using OJson = nlohmann::ordered_json;

class Signer {
 public:
  explicit Signer(std::string key_id = "test01");
  const std::string& key_id() const { return key_id_; }
  KeyTable Table() const;
  // The envelope of these payload bytes, signed over the prefix and the bytes (or, with
  // with_prefix false, over the bytes alone).
  std::string EnvelopeOf(std::string_view payload, bool with_prefix = true) const;
  std::string Envelope(const OJson& manifest) const { return EnvelopeOf(manifest.dump()); }

 private:
  std::string key_id_;
  crypto::Ed25519KeyPair pair_;
};

// A valid "linux" manifest of build 20 for a package of these bytes named file.
OJson ManifestFor(std::string_view package, std::string file = "norvalet-20.zip",
                  int64_t build = 20);
std::string Sha256Hex(std::string_view data);

struct ZipEntry {
  std::string name;
  std::string data;
  // Unix mode (type and permission bits) in the external attributes; none: no Unix attributes.
  std::optional<uint32_t> unix_mode;
};
// Entries in order; a name ending in '/' with no data is added as a folder.
std::string MakeZip(const std::vector<ZipEntry>& entries);
// A package holding the two programs (shell scripts) and a data file.
std::string MinimalPackage(std::string_view desktop_script = "#!/bin/sh\nexit 0\n");

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, std::string_view data, unsigned mode = 0644);

}  // namespace norvalet::update::testing
