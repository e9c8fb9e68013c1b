#include "core/session/account_sync_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/transport/rest_client.h"

namespace norvalet::session {

namespace {

// One for every Client of the process: they share the file.
std::mutex& DiagnosticsMutex() {
  static std::mutex mu;
  return mu;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path SyncDiagnosticsPath(const std::filesystem::path& data_root) {
  return data_root / "Diagnostics" / "account-sync.jsonl";
}

std::string Rfc3339Nano(Clock::TimePoint t) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(t.time_since_epoch());
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = since_epoch - secs;
  if (nanos.count() < 0) {
    secs -= seconds(1);
    nanos += seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos.count() != 0) {
    std::string frac = fmt::format("{:09}", nanos.count());
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

void WriteSyncDiagnostic(const std::filesystem::path& data_root, Clock::TimePoint now,
                         std::string_view event, const nlohmann::json& given) {
  if (data_root.empty() || !given.is_object()) return;
  nlohmann::json fields = given;
  fields["at"] = Rfc3339Nano(now);
  fields["event"] = std::string(event);
  std::string line;
  try {
    // nlohmann's objects keep their keys sorted by byte value.
    line = fields.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  line += '\n';

  std::lock_guard lock(DiagnosticsMutex());
  const std::filesystem::path file = SyncDiagnosticsPath(data_root);
  const std::string dir = file.parent_path().string();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st{};
  if (::stat(file.c_str(), &st) == 0 && st.st_size >= kSyncDiagnosticsLimit) {
    if (::truncate(file.c_str(), 0) != 0) return;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)WriteAll(fd, line);  // a lost record changes nothing for the round
  ::close(fd);
}

std::string SyncErrorKind(const Error& err) {
  const transport::ServerError* se = err.Detail<transport::ServerError>();
  return se ? std::string(se->Kind()) : std::string("internal");
}

int SyncHTTPStatus(const Error& err) {
  const transport::ServerError* se = err.Detail<transport::ServerError>();
  return se ? se->status : 0;
}

std::string SyncErrorCode(const Error& err) {
  const transport::ServerError* se = err.Detail<transport::ServerError>();
  return se ? se->code : std::string();
}

}  // namespace norvalet::session
