// Small text helpers shared by every parser of the core.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvalet {

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view s);
// Number of code points in well-formed UTF-8; nullopt for malformed input.
std::optional<size_t> Utf8CodePoints(std::string_view s);
// Strips ASCII white space and the Unicode spaces a pasted text tends to carry, at both ends.
// This is the one trim of the core: every "remove white space at both ends" uses it.
std::string_view TrimSpace(std::string_view s);
// Whether s holds anywhere a character that TrimSpace would strip at its ends.
bool ContainsSpace(std::string_view s);
// Decodes the code point at i and advances past it; a byte that starts no valid sequence is
// U+FFFD and is passed over alone.
char32_t NextCodePoint(std::string_view s, size_t& i);
// Appends cp as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// ASCII letters lower-cased, every other byte as it is: for names of protocols, types and
// extensions, which are ASCII by definition and must not change with the locale.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view s);
// Go-style %q: the text in double quotes, with quotes, backslashes and non-printable bytes escaped.
std::string Quote(std::string_view s);

}  // namespace norvalet
