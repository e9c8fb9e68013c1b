#include "recognizer/runtime/env.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tavix::detail::kernels {

bool EnvPresent(const char* name) { return std::getenv(name) != nullptr; }

bool EnvOptIn(const char* enable_name, const char* disable_name) {
  return EnvPresent(enable_name) && !EnvPresent(disable_name);
}

bool EnvOptOut(const char* disable_name) { return !EnvPresent(disable_name); }

std::optional<long> ParseWholeInt(const char* text, long lo, long hi) {
  if (text == nullptr) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return std::nullopt;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

long ParseLeadingInt(const char* text) {
  if (text == nullptr) return 0;
  // atoi's result is undefined beyond the int range; strtol saturates, which keeps a huge value
  // out of range for every caller instead of wrapping into it.
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

std::optional<long> EnvWholeInt(const char* name, long lo, long hi) {
  return ParseWholeInt(std::getenv(name), lo, hi);
}

std::optional<long> EnvLeadingInt(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  return ParseLeadingInt(text);
}

}  // namespace tavix::detail::kernels
