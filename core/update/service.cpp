/*
 * Checks for an update, downloads its package and clears the update directory. Check stores a
 * verified manifest in checked_, without which Download refuses to start; concurrent calls for the
 * same digest share one DownloadCall. RunDownload repeats Fetcher::FetchOnce, which writes a .part
 * file and hashes it on the way, then compares the digest and renames the file. mu_ guards
 * checked_, downloaded_ and inflight_ and is released during the transfer, while each DownloadCall
 * has a lock of its own for the result.
 */
#include "core/update/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/base/log.h"
#include "core/crypto/crypto.h"
#include "core/endpoint/selector.h"
#include "core/endpoint/url.h"
#include "core/transport/https_client.h"
#include "core/transport/request.h"
#include "core/update/errors.h"
#include "core/update/watchdog.h"

namespace norvalet::update {

namespace fs = std::filesystem;

namespace {

inline const ErrorKind kErrUnexpectedEnd{"unexpected EOF"};

constexpr size_t kBufferSize = 64 * 1024;
// Progress follows the bytes, but a fast link must not flood the interface with events.
constexpr auto kReportEvery = std::chrono::milliseconds(100);
// Limit for one base URL, head and body together. Within the default check limit of 20 s, three
// silent servers use up 18 s and a fourth gets 2 s.
constexpr auto kManifestAttempt = std::chrono::seconds(6);
constexpr auto kPartialLifetime = std::chrono::hours(24 * 7);

// Zero or less selects the fallback, so setting a limit to 0 does not switch it off.
template <class D>
D OrDefault(D value, D fallback) {
  return value.count() > 0 ? value : fallback;
}

// One attempt's outcome. other_endpoint says whether the failure is one that another base URL
// may not have (a server error, a broken or stalled transfer), as opposed to one it would give
// the same way (a refused range, a client-side status, an invalid package).
struct Attempt {
  // The file has the declared length; its digest is still to be compared.
  bool complete = false;
  // The server answered 503. RunDownload then waits or moves on, without counting a failure.
  bool busy = false;
  std::optional<Error> err;
  bool other_endpoint = false;
};

Attempt Failed(Error err, bool other_endpoint) {
  Attempt a;
  a.err = std::move(err);
  a.other_endpoint = other_endpoint;
  return a;
}

// A partial file is only ever a regular file of this user: anything else there (a link, a
// folder, a pipe, a file of another user) is never written through.
bool IsOwnRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The size of the partial file; 0 when there is none or it is not one of ours.
int64_t FileSize(const fs::path& path) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a regular file gives 0.
  if (::lstat(path.c_str(), &st) != 0 || !IsOwnRegularFile(st)) return 0;
  return static_cast<int64_t>(st.st_size);
}

// FileSize, after removing a partial file that is not one of ours, so that the download starts
// afresh instead of being stuck on it.
int64_t PartialSize(const fs::path& part) {
  struct stat st {};
  if (::lstat(part.c_str(), &st) != 0) return 0;
  if (IsOwnRegularFile(st)) return static_cast<int64_t>(st.st_size);
  log::Warn("更新下载的临时文件不是本用户的普通文件，已删除，重新下载", {{"path", part.string()}});
  std::error_code ec;
  fs::remove_all(part, ec);  // a link is removed itself, never followed
  return 0;
}

// "bytes 100-199/200" gives 100.
std::optional<int64_t> ContentRangeStart(std::string_view header) {
  if (!header.starts_with("bytes ")) return std::nullopt;
  header.remove_prefix(6);
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  int64_t v = 0;
  for (char c : header.substr(0, dash)) {
    // The bound is tested before the multiplication, so v * 10 + 9 cannot pass INT64_MAX.
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked, say 4096 of 65536; the loop goes on from there.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Shared by the caller that runs a download and those that wait for it. Held by shared_ptr, so a
// waiter can still read the result after inflight_ has been reset.
struct Service::DownloadCall {
  std::string sha256;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Result<fs::path>> result;
};

// The requests of one service: the manifest from each base URL, the package in attempts.
class Fetcher {
 public:
  Fetcher(Service& s, std::shared_ptr<transport::HttpsClient> http)
      : s_(s), cfg_(s.cfg_), http_(std::move(http)) {}

  // Sends the request with the reply head limited by head_timeout; the body stays bound by ctx.
  Result<std::unique_ptr<transport::HttpsResponse>> Send(const Context& ctx,
                                                         const std::string& base,
                                                         const std::string& path,
                                                         const transport::HttpsRequest* extra) {
    ASSIGN_OR_RETURN(endpoint::URL url, endpoint::ParseURL(base));
    ASSIGN_OR_RETURN(transport::HttpsRequest req, transport::NewRequest("GET", url, path));
    if (extra != nullptr) {
      req.headers.insert(req.headers.end(), extra->headers.begin(), extra->headers.end());
    }
    // A context of its own lets the watchdog abort the head without cancelling the caller's ctx.
    auto [head_ctx, cancel] = WithCancel(ctx);
    bool expired = false;
    std::mutex mu;
    {
      Watchdog head(s_.clock_, OrDefault(cfg_.head_timeout, std::chrono::milliseconds(20000)), [&] {
        std::lock_guard lock(mu);
        // Set before cancel, so when Send fails because of the cancellation the flag already tells
        // why.
        expired = true;
        cancel();
      });
      auto res = http_->Send(head_ctx, req);
      head.Stop();
      std::lock_guard lock(mu);
      if (!expired) {
        // The body is read under ctx alone: the head's limit no longer applies. The response
        // keeps its own registration on head_ctx, whose parent is ctx, so ctx still ends it.
        return res;
      }
      // A response that did arrive is dropped as well, since its context has been cancelled.
      if (res) return Fail(Error("等待响应头超时"));
      return Fail(Wrap("等待响应头超时", res.error()));
    }
  }

  struct ManifestReply {
    int status = 0;
    Bytes body;
  };

  Result<ManifestReply> FetchManifestAt(const Context& ctx, const std::string& base) {
    auto [attempt, cancel] = WithTimeout(ctx, kManifestAttempt);
    transport::HttpsRequest extra;
    extra.headers.emplace_back("Cache-Control", "no-cache");
    const std::string path = "/updates/" + cfg_.platform + ".json";
    ASSIGN_OR_RETURN(auto res, Send(attempt, base, path, &extra));
    ManifestReply reply;
    reply.status = res->status();
    // One byte over the limit is asked for, so an oversized body reaches Verify as 65537 bytes and
    // is refused as too large instead of being cut short.
    ASSIGN_OR_RETURN(reply.body, res->ReadUpTo(kMaxManifestBody + 1));
    cancel();
    return reply;
  }

  // Tries the base URLs in order until one answers 200 or 404; Check reads a 404 as no update. The
  // body is verified only by the caller, so a bad signature does not lead on to the next server.
  Result<ManifestReply> FetchManifest(const Context& ctx) {
    std::optional<Error> last;
    for (const std::string& base : s_.Endpoints()) {
      RETURN_IF_ERROR(ctx.Check());
      auto reply = FetchManifestAt(ctx, base);
      if (reply && (reply->status == 200 || reply->status == 404)) return reply;
      if (reply) {
        last = Error(fmt::format("清单返回 HTTP {}", reply->status));
        // A 502 moves on to the next base URL, a 403 ends the search.
        if (reply->status < 500) break;
      } else {
        // The check's own limit running out is its error, not the server's.
        RETURN_IF_ERROR(ctx.Check());
        last = reply.error();
      }
    }
    // Each pass that does not return records an error, so the fallback text is for an empty list.
    const Error cause = last.value_or(Error("没有可用的服务器地址"));
    return Fail(Error::Make(std::string(kErrNetwork.text) + ": " + cause.Text(), nullptr,
                            {Error(kErrNetwork), cause}));
  }

  // Makes at most one request to bring part up to m.size, continuing from the bytes it holds. A
  // broken transfer leaves them for the next attempt; a range mismatch or an oversized body
  // removes the file.
  Attempt FetchOnce(const Context& ctx, const std::string& base, const fs::path& part,
                    const Progress& progress, const Manifest& m) {
    int64_t present = PartialSize(part);
    if (present > m.size) {
      ::unlink(part.c_str());
      present = 0;
    }
    // Nothing is requested; PartMatches still has to confirm the content.
    if (present == m.size) {
      Attempt a;
      a.complete = true;
      return a;
    }

    auto [attempt, cancel] = WithCancel(ctx);
    // Covers the wait for the reply as well as each gap between reads, as it is reset only when
    // bytes arrive.
    Watchdog stall(s_.clock_, OrDefault(cfg_.stall_timeout, std::chrono::milliseconds(30000)),
                   cancel);
    transport::HttpsRequest extra;
    if (present > 0) extra.headers.emplace_back("Range", fmt::format("bytes={}-", present));
    auto res = Send(attempt, base, "/updates/files/" + m.file, &extra);
    if (!res) return Failed(res.error(), true);
    const int status = (*res)->status();
    if (status == 503) {
      Attempt a;
      a.busy = true;
      return a;
    }
    // Read and write: the part already present is hashed from the file when needed.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int64_t total = 0;
    // A 206 counts only as the answer to a range that was asked for; with no bytes present it ends
    // as a status error.
    if (status == 206 && present > 0) {
      auto start = ContentRangeStart((*res)->Header("Content-Range"));
      // Bytes from another offset would corrupt the file. With it removed, the next attempt starts
      // at 0.
      if (!start || *start != present) {
        ::unlink(part.c_str());
        return Failed(Error("续传起点不一致"), false);
      }
      // Sends writes behind the existing bytes although the new descriptor's own offset is 0.
      flags |= O_APPEND;
      total = present;
    } else if (status != 200) {
      if (status == 416) {
        ::unlink(part.c_str());
        return Failed(Error("续传范围无效"), false);
      }
      return Failed(Error(fmt::format("安装包返回 HTTP {}", status)).WithDetail(
                        DownloadHttpStatus{status}),
                    status >= 500);
    } else {
      // A 200 carries the package from its first byte even if a range was requested, so the old
      // content has to go.
      flags |= O_TRUNC;
    }

    const int fd = ::open(part.c_str(), flags, 0600);
    if (fd < 0) return Failed(ErrnoError("打开下载文件失败", errno), false);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Looks at the opened descriptor, because the path may have changed since PartialSize.
    if (::fstat(fd, &st) != 0 || !IsOwnRegularFile(st)) {
      return Failed(Error("打开下载文件失败: 不是本用户的普通文件"), false);
    }
    // Has to precede the first Update: hasher_ must stand at exactly total bytes.
    if (auto st_hash = HashPresent(fd, total); !st_hash) return Failed(st_hash.error(), false);

    std::vector<uint8_t> buf(kBufferSize);
    auto last_report = Clock::TimePoint{};
    bool reported = false;
    for (;;) {
      // Room for one byte beyond the declared size exposes an oversized body. With m.size 100000
      // and total 65536, want is min(65536, 34465) = 34465; once total equals m.size it is 1,
      // which meets either the end or a surplus byte.
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), m.size - total + 1);
      auto n = (*res)->Read(std::span<uint8_t>(buf.data(), static_cast<size_t>(want)));
      if (!n) return Failed(n.error(), true);
      if (*n == 0) break;
      const Clock::TimePoint arrived = s_.clock_.Now();
      stall.Reset();
      if (total + static_cast<int64_t>(*n) > m.size) {
        ::unlink(part.c_str());
        hashed_ = -1;
        return Failed(Invalid("安装包比清单声明的大"), false);
      }
      if (!WriteAll(fd, buf.data(), *n)) {
        // Part of the chunk may have reached the file, so the digest no longer fits its length; -1
        // makes the next attempt read the file again.
        hashed_ = -1;
        return Failed(ErrnoError("写入下载文件失败", errno), false);
      }
      total += static_cast<int64_t>(*n);
      // Hashed only after the write succeeded, so hashed_ does not run ahead of the file.
      hasher_->Update(ByteView(buf.data(), *n));
      hashed_ = total;
      // The first chunk and the one that completes the file are reported regardless of the
      // interval.
      if (!reported || arrived - last_report >= kReportEvery || total == m.size) {
        progress("downloading", total, m.size);
        last_report = arrived;
        reported = true;
      }
    }
    // The bytes received so far stay on disk, and the next attempt resumes behind them.
    if (total < m.size) return Failed(Error(kErrUnexpectedEnd), true);
    Attempt a;
    // Flushed here because the rename in RunDownload does not itself write the data out.
    if (::fsync(fd) != 0) {
      a.err = ErrnoError("写入下载文件失败", errno);
      return a;
    }
    a.complete = true;
    return a;
  }

  // Whether the partial file is the package: by the digest taken while it was written when
  // every byte of it went through this fetcher, else by reading it.
  Result<bool> PartMatches(const fs::path& part, const Manifest& m) {
    // hashed_ falls short when the file was already complete before this fetcher wrote to it, and
    // is -1 after a failed write; both lead to a full read.
    if (hashed_ != m.size || FileSize(part) != m.size) return FileMatches(part, m);
    // Final uses up the running digest, so its length is marked unknown first.
    hashed_ = -1;
    return hasher_->Final() == m.Digest();
  }

 private:
  // Brings the running digest to the first present bytes of the file: kept from the attempt
  // before when it wrote them, else read from the file (a restart, a truncation).
  Status HashPresent(int fd, int64_t present) {
    // After a break at 70000 bytes with hashed_ also at 70000, the digest simply goes on; a 200
    // reply then passes 0 and gets a new one.
    if (hasher_ && hashed_ == present) return Ok();
    hasher_ = std::make_unique<crypto::Sha256Hasher>();
    hashed_ = 0;
    std::vector<uint8_t> buf(kBufferSize);
    while (hashed_ < present) {
      const size_t want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(buf.size()), present - hashed_));
      const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(hashed_));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file is shorter than when it was measured. errno is not set in that case,
      // so EIO is reported.
      if (n <= 0) {
        hashed_ = -1;
        return Fail(ErrnoError("读取下载文件失败", n < 0 ? errno : EIO));
      }
      hasher_->Update(ByteView(buf.data(), static_cast<size_t>(n)));
      hashed_ += n;
    }
    return Ok();
  }

  Service& s_;
  const Config& cfg_;
  std::shared_ptr<transport::HttpsClient> http_;
  // The SHA-256 of the partial file's first hashed_ bytes; -1 when unknown.
  std::unique_ptr<crypto::Sha256Hasher> hasher_;
  int64_t hashed_ = -1;
};

// The other members read cfg_ because cfg has been moved from. Members are initialised in
// declaration order, so cfg_ has to be declared before them.
Service::Service(Config cfg)
    : cfg_(std::move(cfg)),
      keys_(cfg_.keys ? *cfg_.keys : BuiltinKeys()),
      clock_(cfg_.clock != nullptr ? *cfg_.clock : DefaultClock()),
      http_(cfg_.http ? cfg_.http : transport::HttpsClient::New()) {}

Service::~Service() = default;

Result<std::unique_ptr<Service>> Service::New(Config cfg) {
  if (cfg.platform != kPlatformWindows && cfg.platform != kPlatformAndroid &&
      cfg.platform != kPlatformLinux) {
    return Fail(Error(fmt::format("不支持的平台 \"{}\"", cfg.platform)));
  }
  if (cfg.base_url.empty() || !endpoint::ParseURL(cfg.base_url)) {
    return Fail(Error(fmt::format("服务器地址不合法: \"{}\"", cfg.base_url)));
  }
  if (cfg.dir.empty()) return Fail(Error("缺少更新目录"));
  if (cfg.max_resumes <= 0) cfg.max_resumes = 5;
  return std::unique_ptr<Service>(new Service(std::move(cfg)));
}

std::vector<std::string> Service::Endpoints() const {
  if (!cfg_.endpoints.empty()) return cfg_.endpoints;
  return endpoint::Candidates(cfg_.base_url);
}

// Only a manifest with a build above current_build is stored for Download; a 404, a failure or a
// build that is not newer leaves the stored one as it was.
Result<CheckResult> Service::Check(const Context& parent, int64_t current_build) {
  auto [ctx, cancel] =
      WithTimeout(parent, OrDefault(cfg_.check_timeout, std::chrono::milliseconds(20000)));
  Fetcher fetcher(*this, http_);
  ASSIGN_OR_RETURN(auto reply, fetcher.FetchManifest(ctx));
  if (reply.status == 404) return CheckResult{};
  auto m = Verify(reply.body, cfg_.platform, keys_);
  if (!m) {
    log::Warn("更新清单校验失败", {{"err", m.error()}});
    return Fail(m.error());
  }
  if (current_build >= m->build) return CheckResult{};
  {
    std::lock_guard lock(mu_);
    // Another digest means another package, so the remembered path no longer applies.
    if (!checked_ || checked_->sha256 != m->sha256) downloaded_.clear();
    checked_ = *m;
  }
  log::Info("发现新版本", {{"version", m->version},
                           {"build", m->build},
                           {"mandatory", m->Mandatory(current_build)}});
  CheckResult r;
  r.available = true;
  r.mandatory = m->Mandatory(current_build);
  r.version = m->version;
  r.build = m->build;
  r.size = m->size;
  r.notes = m->notes;
  r.published_at = m->published_at;
  return r;
}

Result<bool> FileMatches(const fs::path& path, const Manifest& m) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is simply not the package; other failures to open are errors.
    if (errno == ENOENT) return false;
    return Fail(ErrnoError("打开安装包失败", errno));
  }
  Result<bool> same = FdMatches(fd, m);
  ::close(fd);
  return same;
}

// Reads with pread from offset 0, so the caller's file offset neither matters nor moves.
Result<bool> FdMatches(int fd, const Manifest& m) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("读取安装包大小失败", errno));
  if (static_cast<int64_t>(st.st_size) != m.size) return false;
  crypto::Sha256Hasher hasher;
  std::vector<uint8_t> buf(kBufferSize);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError("读取安装包失败", errno));
    if (n == 0) break;
    offset += n;
    hasher.Update(ByteView(buf.data(), static_cast<size_t>(n)));
  }
  // The length is compared again because the file could change while it was being read.
  return offset == st.st_size && hasher.Final() == m.Digest();
}

// Gives the path of the package that Check last stored. The first caller runs the transfer; later
// ones for the same digest wait for its outcome, whatever it is, and their own progress is not
// called.
Result<fs::path> Service::Download(const Context& ctx, Progress progress) {
  if (!progress) progress = [](std::string_view, int64_t, int64_t) {};
  std::unique_lock lock(mu_);
  if (!checked_) return Fail(kErrNotChecked);
  // A copy, because Check may replace checked_ once the lock is released.
  const Manifest m = *checked_;
  if (inflight_ && inflight_->sha256 == m.sha256) {
    auto call = inflight_;
    // The caller running the download needs mu_ to finish, so it cannot be held while waiting.
    lock.unlock();
    // Registered before the lock is taken: on an ended context it runs at once, here.
    auto reg = ctx.OnDone([&call] {
      // Without the lock, a notification could fall between the waiter's test of ctx and its
      // sleep, and be lost.
      std::lock_guard l(call->mu);
      call->cv.notify_all();
    });
    std::unique_lock wait(call->mu);
    call->cv.wait(wait, [&] { return call->done || ctx.Done(); });
    // A finished result wins over an ended context.
    if (call->done) return *call->result;
    return Fail(*ctx.Err());
  }
  if (!downloaded_.empty()) {
    // The file may have been changed or removed since, so its content is compared before the path
    // is reused.
    auto same = FileMatches(downloaded_, m);
    if (same && *same) return downloaded_;
    downloaded_.clear();
  }
  // A package with another digest is still being fetched, and the pruning in a second run could
  // delete its files.
  if (inflight_) return Fail(Error("上一个版本的下载还没结束，请稍后再试"));
  auto call = std::make_shared<DownloadCall>();
  call->sha256 = m.sha256;
  inflight_ = call;
  lock.unlock();

  Result<fs::path> result = RunDownload(ctx, progress, m);

  lock.lock();
  inflight_.reset();
  // Check may have stored another package meanwhile; the path is then returned but not remembered.
  if (result && checked_ && checked_->sha256 == m.sha256) downloaded_ = *result;
  lock.unlock();
  {
    std::lock_guard l(call->mu);
    call->done = true;
    call->result = result;
  }
  call->cv.notify_all();
  return result;
}

// Leaves the package under its final name in cfg_.dir, with its digest compared. A busy server or
// a failure that may be its own moves on to the next base URL without a wait or a counted resume.
// index never goes back, so the last base, once reached, takes all further retries.
Result<fs::path> Service::RunDownload(const Context& ctx, const Progress& progress,
                                      const Manifest& m) {
  std::error_code ec;
  fs::create_directories(cfg_.dir, ec);
  if (ec) return Fail(Error("创建更新目录失败: " + ec.message()));
  ::chmod(cfg_.dir.c_str(), 0700);
  const fs::path target = cfg_.dir / m.file;
  const fs::path part = cfg_.dir / (m.file + ".part");
  PruneExcept({m.file, m.file + ".part"});

  ASSIGN_OR_RETURN(bool ready, FileMatches(target, m));
  if (!ready) {
    ::unlink(target.c_str());
    Fetcher fetcher(*this, http_);
    const std::vector<std::string> bases = Endpoints();
    size_t index = 0;
    // Set at the first busy answer that has to be waited out and not reset, so the limit also
    // spans later interruptions.
    std::optional<Clock::TimePoint> busy_since;
    int resumes = 0;
    for (;;) {
      Attempt a = fetcher.FetchOnce(ctx, bases[index], part, progress, m);
      // An ended context is reported as itself, not as the transfer error it caused.
      RETURN_IF_ERROR(ctx.Check());
      if (index + 1 < bases.size() && (a.busy || (a.err && a.other_endpoint))) {
        ++index;
        continue;
      }
      if (a.complete && !a.err) break;
      if (a.busy) {
        if (!busy_since) busy_since = clock_.Now();
        if (clock_.Now() - *busy_since > OrDefault(cfg_.busy_max_wait,
                                                   std::chrono::milliseconds(30 * 60 * 1000))) {
          return Fail(Error::Make(std::string(kErrNetwork.text) + ": 下载排队超时", nullptr,
                                  {Error(kErrNetwork)}));
        }
        progress("waiting", FileSize(part), m.size);
        if (clock_.Sleep(ctx, OrDefault(cfg_.busy_retry_interval,
                                        std::chrono::milliseconds(20000))) ==
            SleepResult::kCanceled) {
          return Fail(*ctx.Err());
        }
        continue;
      }
      const Error err = a.err.value_or(Error("下载失败"));
      // Invalid content is final: it is neither resumed nor asked for again here.
      if (err.Is(kErrInvalidUpdate)) {
        ::unlink(part.c_str());
        return Fail(err);
      }
      RETURN_IF_ERROR(ctx.Check());
      ++resumes;
      // With the default of 5, five failures are retried and the sixth ends the download.
      if (resumes > cfg_.max_resumes) {
        return Fail(Error::Make(std::string(kErrNetwork.text) + ": " + err.Text(), nullptr,
                                {Error(kErrNetwork), err}));
      }
      log::Warn("更新下载中断，续传", {{"attempt", resumes}, {"err", err}});
      if (clock_.Sleep(ctx, OrDefault(cfg_.resume_wait, std::chrono::milliseconds(1000))) ==
          SleepResult::kCanceled) {
        return Fail(*ctx.Err());
      }
    }
    progress("verifying", m.size, m.size);
    ASSIGN_OR_RETURN(bool good, fetcher.PartMatches(part, m));
    if (!good) {
      ::unlink(part.c_str());
      return Fail(Invalid("安装包哈希不符，已丢弃"));
    }
    // The rename puts the whole file in place at once, so target never shows a half-written
    // package.
    if (::rename(part.c_str(), target.c_str()) != 0) {
      return Fail(ErrnoError("保存安装包失败", errno));
    }
  }
  PruneExcept({m.file});
  return target;
}

// Best effort: an unreadable directory or a failed removal is passed over. Folders and
// kHelperLogName stay in place.
void Service::PruneExcept(const std::vector<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(cfg_.dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a folder is removed as a link.
    if (entry.symlink_status(type_ec).type() == fs::file_type::directory) continue;
    const std::string name = entry.path().filename().string();
    if (name == kHelperLogName) continue;
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    ::unlink(entry.path().c_str());
  }
}

// Clears finished packages whatever their age, and partial files once seven days have passed since
// their last write.
void Service::PruneDownloads() {
  std::error_code ec;
  fs::directory_iterator it(cfg_.dir, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (const auto& entry : it) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string name = entry.path().filename().string();
    if (name == kHelperLogName) continue;
    if (name.ends_with(".part")) {
      const auto mtime = std::chrono::system_clock::time_point(
          std::chrono::seconds(st.st_mtim.tv_sec) +
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      // A modification time in the future gives a negative age, which also keeps the file.
      if (now - mtime < kPartialLifetime) continue;
    }
    ::unlink(entry.path().c_str());
  }
}

}  // namespace norvalet::update
