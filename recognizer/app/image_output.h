// The two text forms of an image request's result: plain lines and the JSON layout document.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavix::app {

struct OutputLine {
  const char* text = nullptr;  // UTF-8; null counts as no text
  float score = 0.0f;
  std::array<std::array<float, 2>, 4> points{};  // the quadrilateral's corners as stored
};

// A line is shown when it has text and a score of at least 0.5.
bool LineKept(const OutputLine& line);

// The kept texts joined by single line feeds, none before the first or after the last.
std::string FormatPlain(std::span<const OutputLine> lines);

// {"width":W,"height":H,"lines":[{"text":"...","points":[[x,y],...]},...]}, without whitespace.
std::string FormatLayout(uint32_t width, uint32_t height, std::span<const OutputLine> lines);

// A JSON string literal of the bytes: quote and backslash escaped, bytes below 0x20 as \u00xx,
// every other byte (0x7F and UTF-8 sequences included) unchanged.
std::string QuoteJson(std::string_view text);

// A coordinate as C's "%g" prints it in the C locale.
std::string FormatCoordinate(float value);

}  // namespace tavix::app
