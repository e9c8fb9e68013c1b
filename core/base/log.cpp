#include "core/base/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include "core/base/codec.h"
#include "core/base/text.h"

namespace norvalet {

LogField::LogField(std::string_view k, double v) : key(k), value(fmt::format("{}", v)) {}

LogField::LogField(std::string_view k, ByteView v) : key(k), value(HexEncode(v)) {}

namespace log {
namespace {

std::atomic<bool> debug_enabled{false};

struct Output {
  std::mutex mu;
  std::function<void(std::string_view)> sink;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Output& TheOutput() {
  static Output* output = new Output;
  return *output;
}

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

// A bare value must read back as exactly one token: anything that could end it, start another
// pair, or break the line is quoted, and Quote escapes what would break the line.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == '=' || b == '"' || b == '\\' || b == 0x7F) return true;
  }
  if (!IsValidUtf8(s) || ContainsSpace(s)) return true;
  // Quote escapes the remaining troublemakers (C1 controls, line separators).
  return Quote(s).size() != s.size() + 2;
}

void AppendToken(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

std::string NowRfc3339Millis() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void SetDebug(bool on) { debug_enabled.store(on, std::memory_order_relaxed); }

bool DebugEnabled() { return debug_enabled.load(std::memory_order_relaxed); }

void SetSink(std::function<void(std::string_view line)> sink) {
  Output& output = TheOutput();
  std::lock_guard lock(output.mu);
  output.sink = std::move(sink);
}

std::string Format(std::string_view time, LogLevel level, std::string_view msg,
                   std::initializer_list<LogField> fields) {
  std::string out;
  out.reserve(64 + msg.size() + fields.size() * 24);
  out += "time=";
  AppendToken(out, time);
  out += " level=";
  out += LevelName(level);
  out += " msg=";
  AppendToken(out, msg);
  for (const LogField& f : fields) {
    out += ' ';
    AppendToken(out, f.key);
    out += '=';
    AppendToken(out, f.value);
  }
  return out;
}

void Write(LogLevel level, std::string_view msg, std::initializer_list<LogField> fields) {
  if (level == LogLevel::kDebug && !DebugEnabled()) return;
  std::string line = Format(NowRfc3339Millis(), level, msg, fields);
  Output& output = TheOutput();
  // One lock around one write: records from several threads never interleave.
  std::lock_guard lock(output.mu);
  if (output.sink) {
    output.sink(line);
    return;
  }
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

}  // namespace log
}  // namespace norvalet
