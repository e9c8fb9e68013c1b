/*
 * Converts between UTF-8 bytes and code points without ever reporting an error. Decoding takes the
 * length from the lead byte and does not check the bytes that follow, so malformed input still
 * yields some value, and encoding picks the length from the size of the value.
 */
#include "recognizer/lite/engine/utf8.h"

#include <cstddef>

namespace tavix::vesk {

std::u32string Utf8ToUtf32(const std::string& text) {
  std::u32string out;
  // Each code point uses up at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[pos]);
    size_t length;
    uint32_t value;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else {
      // Stray continuation bytes and 0xF8..0xFF start a four-byte sequence too.
      length = 4;
      value = lead & 0x07;
    }
    // At the end of the string the loop stops early and keeps the bits so far: a lone 0xE2 gives
    // 2. Adding the full length below then moves pos past the end, which ends the outer loop.
    for (size_t k = 1; k < length && pos + k < text.size(); ++k) {
      value = (value << 6) | (static_cast<uint8_t>(text[pos + k]) & 0x3F);
    }
    out.push_back(static_cast<char32_t>(value));
    pos += length;
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t c) {
  auto byte = [&out](uint32_t v) { out.push_back(static_cast<char>(static_cast<uint8_t>(v))); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

std::string Utf32ToUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) AppendUtf8(out, static_cast<uint32_t>(c));
  return out;
}

}  // namespace tavix::vesk
