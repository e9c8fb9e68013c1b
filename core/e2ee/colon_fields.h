// Reading the colon-separated codes users scan or paste (contact cards, link offers).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/codec.h"

namespace norvalet::e2ee::detail {

// Every ":" separates, so empty fields count: "a::b" has three.
inline std::vector<std::string_view> SplitColons(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(':');
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A 16-byte ID written as 32 hex digits of either case.
inline std::optional<ID16> ParseHexID(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  auto bytes = HexDecode(s, HexCase::kEither);
  ID16 id{};
  if (!bytes || !CopyFixed(*bytes, id)) return std::nullopt;
  return id;
}

}  // namespace norvalet::e2ee::detail
