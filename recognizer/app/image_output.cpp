/*
 * Turns recognised lines into the two output texts. FormatPlain and FormatLayout both filter
 * through LineKept, so they show the same lines in the same order. The layout form also passes
 * texts through QuoteJson and corners through FormatCoordinate.
 */
#include "recognizer/app/image_output.h"

#include <fmt/core.h>
#include <fmt/printf.h>

#include <cstring>

namespace tavix::app {

bool LineKept(const OutputLine& line) {
  // The null test comes first because the next one reads through the pointer. A NaN score fails
  // the comparison and drops the line.
  return line.text != nullptr && line.text[0] != '\0' && line.score >= 0.5f;
}

std::string FormatPlain(std::span<const OutputLine> lines) {
  std::string out;
  bool first = true;
  for (const OutputLine& line : lines) {
    if (!LineKept(line)) continue;
    if (!first) out += '\n';
    out += line.text;
    first = false;
  }
  return out;
}

std::string QuoteJson(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte above 0x7F is negative and would pass for a control byte
    // without this cast.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string FormatCoordinate(float value) {
  // fmt's printf form is locale-independent, unlike the C library's.
  return fmt::sprintf("%g", static_cast<double>(value));
}

std::string FormatLayout(uint32_t width, uint32_t height, std::span<const OutputLine> lines) {
  // Doubled braces print as single ones.
  std::string out = fmt::format("{{\"width\":{},\"height\":{},\"lines\":[", width, height);
  bool first = true;
  for (const OutputLine& line : lines) {
    if (!LineKept(line)) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"text\":";
    out += QuoteJson(line.text);
    out += ",\"points\":[";
    for (size_t i = 0; i < line.points.size(); ++i) {
      if (i != 0) out += ',';
      out += '[';
      out += FormatCoordinate(line.points[i][0]);
      out += ',';
      out += FormatCoordinate(line.points[i][1]);
      out += ']';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace tavix::app
