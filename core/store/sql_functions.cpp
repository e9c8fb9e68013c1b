#include "core/store/sql_functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/text_match.h"

namespace norvalet::store {
namespace {

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 character that starts with lead; a stray byte counts as one, so that
// malformed text still advances and can only match the same bytes in the ignore set.
size_t CharLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Whether the character ch occurs in set, comparing whole UTF-8 characters.
bool ContainsChar(std::string_view set, std::string_view ch) {
  for (size_t i = 0; i < set.size();) {
    const size_t n = std::min(CharLength(static_cast<unsigned char>(set[i])), set.size() - i);
    if (set.substr(i, n) == ch) return true;
    i += n;
  }
  return false;
}

void Unhex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return;  // the result stays NULL
  }
  const auto* x = sqlite3_value_text(argv[0]);
  if (!x) {
    // Only an allocation failure turns a non-NULL value into no text.
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(x),
                              static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  std::string_view ignore;
  if (argc == 2) {
    const auto* y = sqlite3_value_text(argv[1]);
    if (!y) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    ignore = std::string_view(reinterpret_cast<const char*>(y),
                              static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  }

  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    const int hi = HexValue(static_cast<unsigned char>(text[i]));
    if (hi < 0) {
      const size_t n = std::min(CharLength(static_cast<unsigned char>(text[i])), text.size() - i);
      if (!ContainsChar(ignore, text.substr(i, n))) return;
      i += n;
      continue;
    }
    if (i + 1 >= text.size()) return;
    const int lo = HexValue(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0) return;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  // A null pointer would make the result NULL; an empty input decodes to an empty blob.
  static const uint8_t kEmpty = 0;
  sqlite3_result_blob64(ctx, out.empty() ? &kEmpty : out.data(), out.size(), SQLITE_TRANSIENT);
}

}  // namespace

int RegisterSqlFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (int argc : {1, 2}) {
    const int rc = sqlite3_create_function_v2(db, "unhex", argc, kFlags, nullptr, &Unhex, nullptr,
                                              nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return detail::RegisterTextMatchFunctions(db);
}

}  // namespace norvalet::store
