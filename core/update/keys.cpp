/*
 * Builds the one-entry table in which manifest signatures find their key. MakeKeyTable checks both
 * strings, and BuiltinKeys runs it once on the build's values and hands out that same table from
 * then on.
 */
#include "core/update/keys.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/base/codec.h"

#ifndef NORVALET_UPDATE_KEY_ID
#error "NORVALET_UPDATE_KEY_ID is set by the build"
#endif
#ifndef NORVALET_UPDATE_PUBLIC_KEY
#error "NORVALET_UPDATE_PUBLIC_KEY is set by the build"
#endif

namespace norvalet::update {

std::optional<KeyTable> MakeKeyTable(std::string_view key_id, std::string_view key_base64) {
  if (key_id.size() != kKeyIdSize || key_base64.size() != 44) return std::nullopt;
  auto raw = Base64Decode(key_base64);
  // 44 characters without padding decode to 33 bytes, which the copy below would write past the
  // end of key.
  if (!raw || raw->size() != 32) return std::nullopt;
  Key32 key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  KeyTable table;
  table.emplace(std::string(key_id), key);
  return table;
}

const KeyTable& BuiltinKeys() {
  // Initialised once, even when several threads arrive together.
  static const KeyTable table = [] {
    auto t = MakeKeyTable(NORVALET_UPDATE_KEY_ID, NORVALET_UPDATE_PUBLIC_KEY);
    if (!t) {
      std::fputs("update: 内置公钥格式错误\n", stderr);
      std::abort();
    }
    return *t;
  }();
  return table;
}

}  // namespace norvalet::update
