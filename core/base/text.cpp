/*
 * Decodes, checks, trims, quotes and encodes UTF-8 text. Validation, trimming, space search and
 * quoting step through DecodeOne, whose zero length marks a malformed sequence, and each caller
 * decides what that means: reject, stop, skip a byte or escape it. NextCodePoint has its own
 * decoder and yields U+FFFD instead. No state is kept between calls, and TrimSpace returns a view
 * into its argument's bytes, which must outlive the result.
 */
#include "core/base/text.h"

#include <cstdint>

namespace norvalet {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 when malformed.
size_t DecodeOne(std::string_view s, size_t i, uint32_t* cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t v;
  uint32_t min;
  // The lead byte gives the length, the first payload bits and the smallest value that needs that
  // length: 0xE4 gives 3, 0x4 and 0x800.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
    v = (v << 6) | (b & 0x3F);
  }
  // C0 AF decodes to 0x2F, below the two-byte minimum of 0x80, so it is refused as overlong. On
  // failure *cp stays unwritten, so callers test the length first.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

bool IsSpace(uint32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops short of U+200B, the zero-width space, which counts as text.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

bool IsValidUtf8(std::string_view s) { return Utf8CodePoints(s).has_value(); }

std::optional<size_t> Utf8CodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t len = DecodeOne(s, i, &cp);
    if (len == 0) return std::nullopt;
    i += len;
    ++n;
  }
  return n;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t cp;
    const size_t len = DecodeOne(s, start, &cp);
    // A malformed byte counts as text and ends the trim.
    if (len == 0 || !IsSpace(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    size_t b = end - 1;
    while (b > start && (static_cast<uint8_t>(s[b]) & 0xC0) == 0x80) --b;
    uint32_t cp;
    const size_t len = DecodeOne(s, b, &cp);
    // The decoded length must reach end exactly. For "x", a space and a stray 0x80, the step back
    // lands on the space, whose length of 1 falls short of end, so both bytes stay.
    if (len == 0 || b + len != end || !IsSpace(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

bool ContainsSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t len = DecodeOne(s, i, &cp);
    if (len == 0) {
      // Passes over one byte only, so a space right after a broken byte is still found.
      ++i;
      continue;
    }
    if (IsSpace(cp)) return true;
    i += len;
  }
  return false;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t len = DecodeOne(s, i, &cp);
    if (len == 0) {
      const auto b = static_cast<uint8_t>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // These values are at most 0x7F, so two hexadecimal digits are enough.
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          out += kHex[cp >> 4];
          out += kHex[cp & 15];
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
          // C1 controls and the Unicode line and paragraph separators: escaped as Go does, and
          // so that a quoted text never breaks a line for any reader.
          out += "\\u";
          // Four digits, high one first, cover this branch, whose largest value is 0x2029; 0x85
          // becomes 0085.
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Needs i < s.size(), because the first byte is read unchecked. Every path advances i by at least
// one, so a loop over i ends.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // 0xC0 and 0xC1 could start only overlong forms, so the range begins at 0xC2; the longer forms
  // check the decoded value instead.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    const char32_t cp = ((b0 & 0x1F) << 6) | (at(1) & 0x3F);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t cp = ((b0 & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      i += 3;
      return cp;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp =
        ((b0 & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  // Also reached when a complete sequence fails its value check. Only the lead byte is passed
  // over, so ED A0 80 gives three replacements.
  ++i;
  return 0xFFFD;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+4E2D takes this branch and becomes E4 B8 AD.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  // The char argument selects the inline overload, so this does not recurse.
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace norvalet
