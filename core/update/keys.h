// The keys that may sign update manifests, and the prefix every manifest signature covers.
// Only public keys are built in: the release key identifier and key come from the build settings
// NORVALET_UPDATE_KEY_ID and NORVALET_UPDATE_PUBLIC_KEY, whose defaults are a placeholder that
// no private key signs, so a build without the release key trusts no manifest.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace norvalet::update {

// Placed before the decoded payload in the signed bytes; shared with the signing tool.
inline constexpr std::string_view kManifestSigPrefix{"norvalet/update/manifest/ed25519/1\n", 35};
static_assert(kManifestSigPrefix.size() == 35 && kManifestSigPrefix.back() == '\n');

inline constexpr size_t kKeyIdSize = 6;

// Key identifier to 32-byte Ed25519 public key.
using KeyTable = std::map<std::string, Key32, std::less<>>;

// The built-in table, made on first use. A malformed built-in key can only come from a faulty
// build and stops the program with "update: 内置公钥格式错误".
const KeyTable& BuiltinKeys();

// The table {key_id: decoded key}, or nullopt when key_id is not 6 characters or the key is not
// 44 characters of standard Base64 giving 32 bytes.
std::optional<KeyTable> MakeKeyTable(std::string_view key_id, std::string_view key_base64);

}  // namespace norvalet::update
