// The update service: checks the signed manifest on the update server, downloads the package
// into the updates folder with resume, endpoint fallback, a busy queue and a stall watchdog,
// proves it by size and SHA-256, and installs it through the helper (apply.cpp, helper.h).
//
// State (under mu_): checked_ is the newest verified manifest that was newer than a caller's
// build; inflight_ the one running download; downloaded_ the verified package of checked_.
// Transfers and hashing of new files run outside mu_.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/update/keys.h"
#include "core/update/manifest.h"

namespace norvalet::transport {
class HttpsClient;
}

namespace norvalet::update {

inline constexpr std::string_view kPlatformWindows = "windows";
inline constexpr std::string_view kPlatformAndroid = "android";
inline constexpr std::string_view kPlatformLinux = "linux";

inline constexpr std::string_view kHelperLogName = "updater.log";
inline constexpr std::string_view kHelperFolderName = "helper";
inline constexpr std::string_view kHelperPrefix = "norvalet-updater-";
inline constexpr std::string_view kDesktopProgram = "norvalet";
inline constexpr std::string_view kCoreProgram = "norvalet-core";

using namespace std::chrono_literals;

struct Config {
  std::string platform;  // "windows", "android" or "linux"
  std::string base_url;
  std::filesystem::path dir;  // the updates folder
  // Trusted manifest keys; the built-in table when absent.
  std::optional<KeyTable> keys;
  // One over the default trust anchors when null (it sets up TLS at its first request).
  std::shared_ptr<transport::HttpsClient> http;
  // The base URLs to try in order; Candidates(base_url) when empty.
  std::vector<std::string> endpoints;
  Clock* clock = nullptr;  // the system clock when null

  // Zero or negative takes the default.
  std::chrono::milliseconds busy_retry_interval{0};  // 20 s
  std::chrono::milliseconds busy_max_wait{0};        // 30 min
  std::chrono::milliseconds stall_timeout{0};        // 30 s
  std::chrono::milliseconds resume_wait{0};          // 1 s
  std::chrono::milliseconds head_timeout{0};         // 20 s for a reply's head
  std::chrono::milliseconds check_timeout{0};        // 20 s for a whole check
  int max_resumes = 0;                                // 5

  // The install folder; the folder of the running executable when empty.
  std::filesystem::path install_dir;
  // The program copied as the helper; the running executable when empty. Tests, whose own
  // executable is not the core, name the built core here.
  std::filesystem::path helper_executable;
  // The archive's decompressed limit; 2 GiB when zero.
  int64_t max_unpacked = 0;
};

struct CheckResult {
  bool available = false;
  bool mandatory = false;
  std::string version;
  int64_t build = 0;
  int64_t size = 0;
  std::string notes;
  std::string published_at;
};

// state: "waiting", "downloading" or "verifying".
using Progress = std::function<void(std::string_view state, int64_t received, int64_t total)>;

// A package reply status that is neither success nor a handled case.
struct DownloadHttpStatus {
  int status = 0;
};

class Service {
 public:
  // Refuses an unknown platform ("不支持的平台 %q"), an empty or unparsable base URL
  // ("服务器地址不合法: %q") and an empty folder ("缺少更新目录"). Creates nothing.
  static Result<std::unique_ptr<Service>> New(Config cfg);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Result<CheckResult> Check(const Context& ctx, int64_t current_build);
  // The full path of the verified package of the checked manifest.
  Result<std::filesystem::path> Download(const Context& ctx, Progress progress);
  // Stages the package beside the install folder and starts the helper copy, detached, to
  // install it once ui_pid has exited.
  Status Apply(const Context& ctx, int64_t ui_pid);

  // Removes completed packages and partial files older than 7 days; keeps folders and the
  // helper log.
  void PruneDownloads();
  // Removes what earlier updates left: helper copies, and staging and backup folders that no
  // running helper holds and whose removal loses nothing.
  void CleanupStale();

  const Config& config() const { return cfg_; }

  // What Apply prepared, for tests: the staging folder and the install folder.
  struct Staged {
    std::filesystem::path staging;
    std::filesystem::path install;
    Manifest manifest;
  };
  Result<Staged> Stage(const Context& ctx);
  // The helper's command line after the program path.
  std::vector<std::string> HelperArgs(const Staged& staged, int64_t ui_pid) const;

 private:
  struct DownloadCall;
  explicit Service(Config cfg);

  Result<std::filesystem::path> RunDownload(const Context& ctx, const Progress& progress,
                                            const Manifest& m);
  Result<std::filesystem::path> InstallDir() const;
  void PruneExcept(const std::vector<std::string>& keep);
  std::vector<std::string> Endpoints() const;

  Config cfg_;
  KeyTable keys_;
  Clock& clock_;

  // The given client, or one of our own; made before any request, so shared without a lock.
  const std::shared_ptr<transport::HttpsClient> http_;

  std::mutex mu_;
  std::optional<Manifest> checked_;
  std::shared_ptr<DownloadCall> inflight_;
  std::filesystem::path downloaded_;

  friend class Fetcher;
};

// Whether the file at path is exactly the manifest's package: (false, no error) when missing.
Result<bool> FileMatches(const std::filesystem::path& path, const Manifest& m);
// The same test of an open file, read from its start whatever its offset.
Result<bool> FdMatches(int fd, const Manifest& m);

}  // namespace norvalet::update
