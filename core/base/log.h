// Structured log records on standard error: time, level, message and key=value pairs. Debug
// records appear only when debug output is switched on (the -debug flag). Secrets never reach a
// record: wrap them in Redacted, which prints as "[redacted]".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"

namespace norvalet {

// A value that must never be printed: keys, tokens, URIs that hold keys.
class Redacted {
 public:
  template <class T>
  explicit Redacted(const T&) {}
};

struct LogField {
  LogField(std::string_view k, std::string_view v) : key(k), value(v) {}
  LogField(std::string_view k, const char* v) : key(k), value(v) {}
  LogField(std::string_view k, const std::string& v) : key(k), value(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  LogField(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
  LogField(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  LogField(std::string_view k, double v);
  LogField(std::string_view k, const Error& e) : key(k), value(e.Text()) {}
  LogField(std::string_view k, const Redacted&) : key(k), value("[redacted]") {}
  // Secret buffers convert to ByteView and would otherwise print as hex: wrap them in Redacted.
  LogField(std::string_view k, const SecretBytes&) = delete;
  // IDs and other short binary values print as lower-case hex.
  LogField(std::string_view k, ByteView v);
  template <size_t N>
  LogField(std::string_view k, const FixedBytes<N>& v) : LogField(k, ByteView(v)) {}

  std::string key;
  std::string value;
};

enum class LogLevel { kDebug, kInfo, kWarn, kError };

namespace log {

void SetDebug(bool on);
bool DebugEnabled();
// Replaces where finished lines go (standard error by default); tests capture records here.
// The sink receives one record per call, without its line feed, and must not log itself.
// Passing an empty function restores standard error.
void SetSink(std::function<void(std::string_view line)> sink);

void Write(LogLevel level, std::string_view msg, std::initializer_list<LogField> fields);
inline void Debug(std::string_view msg, std::initializer_list<LogField> fields = {}) {
  if (DebugEnabled()) Write(LogLevel::kDebug, msg, fields);
}
inline void Info(std::string_view msg, std::initializer_list<LogField> fields = {}) {
  Write(LogLevel::kInfo, msg, fields);
}
inline void Warn(std::string_view msg, std::initializer_list<LogField> fields = {}) {
  Write(LogLevel::kWarn, msg, fields);
}
inline void Error(std::string_view msg, std::initializer_list<LogField> fields = {}) {
  Write(LogLevel::kError, msg, fields);
}

// One record as text, without the trailing line feed (exposed for tests).
std::string Format(std::string_view time, LogLevel level, std::string_view msg,
                   std::initializer_list<LogField> fields);

}  // namespace log
}  // namespace norvalet
