// UTF-8 conversions of the lite engine. Decoding is lenient on purpose: vocabularies and
// recognised text are never rejected for a malformed byte, each lead byte simply fixes how many
// bytes the next code point takes, and a truncated sequence ends at the end of the string.
#pragma once

#include <cstdint>
#include <string>

namespace tavix::vesk {

std::u32string Utf8ToUtf32(const std::string& text);
std::string Utf32ToUtf8(const std::u32string& text);
// Surrogates and values beyond U+10FFFF are encoded like any other value.
void AppendUtf8(std::string& out, uint32_t code_point);

}  // namespace tavix::vesk
