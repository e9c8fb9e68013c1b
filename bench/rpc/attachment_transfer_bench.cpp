// One large attachment between two real norvalet-core processes: "attachment.send" of a
// 100 MiB file (seal, upload, the sender's own copy) on one core, then "attachment.fetch" on the
// receiving core until the row is ready (download, verify, decrypt). Beside them, in the same
// run and on the same bytes: SealFile, OpenFile and a raw UploadBlob/DownloadBlob of the sealed
// file through the same loopback server. Reported: MB/s of each, the peak resident memory of both
// cores (VmHWM), and each side's time as a ratio to the sum of its parts. Then the fetch again,
// three times in turn with curl of the same blob from the same server: the core's download
// beside the link's own speed. ATTACHMENT_MIB sets the size; NORVALET_BENCH_CORE names another
// core program to measure (an older build, say).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratios.h"
#include "core/base/codec.h"
#include "core/cmd/core_test_util.h"
#include "core/e2ee/blob_file.h"
#include "core/session/session_test_util.h"
#include "core/transport/blobs.h"
#include "testing/support/tree_paths.h"

namespace norvalet::bench {
namespace {

namespace fs = std::filesystem;
using cmd::testing::Child;
using cmd::testing::ChildOptions;
using cmd::testing::RpcPeer;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The choice between atoll's result and 100 has type long long, so the shift runs in 64 bits even
// for the default: 100 << 20 gives 104,857,600 bytes.
int64_t AttachmentBytes() {
  const char* v = std::getenv("ATTACHMENT_MIB");
  return (v ? std::atoll(v) : 100) << 20;
}

double Seconds(Steady::time_point from) {
  return std::chrono::duration<double>(Steady::now() - from).count();
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. The
// middle element is picked by index: {4, 2, 3} sorts to {2, 3, 4} and gives v[1] = 3. An even
// count gives the upper of the two middle values, and no samples give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Counts decimal megabytes although the file size is set in MiB: 104,857,600 bytes in 2 seconds
// come out as about 52.4 MB/s. A time of zero gives 0 instead of a division by zero.
double MBps(int64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

// Finds the "VmHWM:" line in the process's status file. substr(6) drops the label, and stol skips
// the blanks and stops before the unit. The process must still be running when this is called;
// without such a line the result is 0.
long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The peer is built over *child, so it is declared after the child and destroyed before it. Both
// are held by pointer, so moving a Core leaves the Child at the address the peer was given.
// identity is the answer to "session.register"; its "userId" is what a sender addresses.
struct Core {
  std::unique_ptr<Child> child;
  std::unique_ptr<RpcPeer> peer;
  Json identity;
};

// The result of a call that must succeed; nullopt (and the reason on stderr) otherwise.
std::optional<Json> Ok(Core& core, std::string_view method, const Json& params = Json::object(),
                       std::chrono::milliseconds timeout = 60s) {
  auto res = core.peer->Call(method, params, timeout);
  // An answer without an "ok" field fails here too, since the missing field reads as null and not
  // as true.
  if (!res || (*res)["ok"] != true) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(method.size()), method.data(),
                 res ? res->dump().c_str() : "no answer");
    return std::nullopt;
  }
  // A success without a payload still returns a value, an empty object, so callers can tell it
  // from a failure by testing the optional alone.
  return res->value("p", Json::object());
}

// Brings one core from process start to an online account: configure, restore, register, log in,
// connect. The steps depend on each other, so the first that fails ends the start with nullopt,
// and the child goes with the local Core.
std::optional<Core> StartCore(const fs::path& dir, const std::string& url, const fs::path& ca,
                              const std::string& username) {
  ChildOptions o;
  const char* other = std::getenv("NORVALET_BENCH_CORE");
  // An empty NORVALET_BENCH_CORE counts as unset, so the default program is started and not an
  // empty path.
  o.program = other && *other ? other : NORVALET_CORE_PROGRAM;
  // All folders lie under dir, which the caller must make different for each core, or the two
  // accounts would share one data folder. The certificate file lets the core accept the test
  // server's own authority.
  o.set_env = {{"NORVALET_DATA_DIR", (dir / "data").string()},
               {"HOME", (dir / "home").string()},
               {"XDG_CONFIG_HOME", (dir / "config").string()},
               {"XDG_DATA_HOME", (dir / "share").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
               {"NORVALET_SERVER", url},
               {"SSL_CERT_FILE", ca.string()}};
  o.unset_env = {"NORVALET_INSTANCE", "DISPLAY", "WAYLAND_DISPLAY"};
  auto child = Child::Start(o);
  if (!child) return std::nullopt;
  Core core;
  core.child = std::move(*child);
  core.peer = std::make_unique<RpcPeer>(*core.child);
  if (!Ok(core, "client.configure", Json{{"build", "1"}})) return std::nullopt;
  if (!Ok(core, "session.restore")) return std::nullopt;
  auto id = Ok(core, "session.register",
               Json{{"inviteCode", "bench"}, {"username", username}, {"serverUrl", url}});
  if (!id) return std::nullopt;
  core.identity = *id;
  if (!Ok(core, "session.login") || !Ok(core, "session.connect")) return std::nullopt;
  // A successful "session.connect" is not yet taken as being online. The core counts as started
  // when a "conn.state" event says "connected", with up to 60 seconds for it to come.
  const bool connected = core.peer
                             ->AwaitEvent(
                                 [](const Json& e) {
                                   return e["n"] == "conn.state" && e["p"]["state"] == "connected";
                                 },
                                 60s)
                             .has_value();
  if (!connected) return std::nullopt;
  return core;
}

// Fills the file with xorshift output, which does not compress and is the same in each run because
// the seed is fixed. The seed must not be zero, as xorshift would then yield zeros for ever. x
// carries on from block to block, so the blocks differ, while memory holds one MiB at a time. The
// last write is cut to what remains: 2.5 MiB is written as 1, 1 and 0.5.
void WriteSource(const fs::path& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(
                                size - done, static_cast<int64_t>(block.size()))));
  }
}

RatioReporter* g_reporter = nullptr;

// Runs in three phases: send and fetch through the two cores, the same work split into its parts
// in this process, then the repeated fetch beside curl. A failure in any phase marks the run as
// skipped and returns. env is declared before the cores, so the server outlives them on each of
// these paths.
void BM_AttachmentTransfer(benchmark::State& state) {
  const int64_t size = AttachmentBytes();
  for (auto _ : state) {
    session::testing::SessionEnv env;
    const fs::path ca = env.root() / "ca.pem";
    // The temporary stream closes at the end of this statement, so the certificate is complete on
    // disk before a core is given its path.
    std::ofstream(ca) << env.server().CaCertPem();
    const std::string url = env.server().BaseUrl();
    auto a = StartCore(env.root() / "a", url, ca, "alice");
    auto b = StartCore(env.root() / "b", url, ca, "bob");
    if (!a || !b) {
      state.SkipWithError("a core did not start");
      return;
    }
    // The receiver fetches only when asked.
    if (!Ok(*b, "attachment.configureDownloads",
            Json{{"includeFiles", false}, {"maximumFileBytes", 1}, {"viewedElsewhere", false}})) {
      state.SkipWithError("configureDownloads failed");
      return;
    }
    // The baseline is read after both cores are online, so the growth leaves out what start-up and
    // login took.
    const long a_before = PeakRssKiB(a->child->pid()), b_before = PeakRssKiB(b->child->pid());
    const fs::path source = env.root() / "big.bin";
    WriteSource(source, size);

    const Steady::time_point send_start = Steady::now();
    auto sent =
        Ok(*a, "attachment.send",
           Json{{"peerUserId", b->identity["userId"]}, {"filePath", source.string()}}, 600s);
    const double upload_s = Seconds(send_start);
    if (!sent) {
      state.SkipWithError("attachment.send failed");
      return;
    }
    const std::string msg_id = (*sent)["msgId"];
    // The fetch needs the blob id from the receiver's own row, so the listing waits until the
    // receiver reports the very message id the sender was given.
    const bool arrived =
        b->peer
            ->AwaitEvent(
                [&](const Json& e) {
                  return e["n"] == "message.received" && e["p"]["messageId"] == msg_id;
                },
                120s)
            .has_value();
    auto listed = arrived ? Ok(*b, "attachment.list", Json{{"msgId", msg_id}}) : std::nullopt;
    if (!listed || (*listed)["attachments"].empty()) {
      state.SkipWithError("the message did not arrive");
      return;
    }
    const std::string blob_hex = (*listed)["attachments"][0]["blobId"];
    // The clock starts once the blob id is known, so the wait for the message does not count as
    // download time.
    const Steady::time_point fetch_start = Steady::now();
    auto fetched = Ok(*b, "attachment.fetch", Json{{"blobId", blob_hex}}, 600s);
    const double download_s = Seconds(fetch_start);
    auto after = Ok(*b, "attachment.list", Json{{"msgId", msg_id}});
    // A successful answer to the fetch is not enough: the row is listed again and must have
    // reached state 2, which this check takes as ready.
    if (!fetched || !after || (*after)["attachments"][0]["state"] != 2) {
      state.SkipWithError("the fetch did not end ready");
      return;
    }
    // Read before the repeated fetches below, which would otherwise add to the receiver's peak.
    // VmHWM is in KiB: from 40,960 before to 51,200 now is a growth of 10 MiB.
    const long a_peak = PeakRssKiB(a->child->pid()), b_peak = PeakRssKiB(b->child->pid());
    state.counters["a_peak_rss_mib"] = static_cast<double>(a_peak) / 1024;
    state.counters["b_peak_rss_mib"] = static_cast<double>(b_peak) / 1024;
    state.counters["a_rss_growth_mib"] = static_cast<double>(a_peak - a_before) / 1024;
    state.counters["b_rss_growth_mib"] = static_cast<double>(b_peak - b_before) / 1024;

    // The parts, on the same bytes.
    const fs::path sealed_path = env.root() / "big.sealed";
    Steady::time_point t = Steady::now();
    // The seal's result carries the chunk count, blob id, key and nonce prefix that OpenFile needs
    // below, and the size and hash that UploadBlob needs, so this part has to run first.
    auto sealed = e2ee::SealFile(source, sealed_path, e2ee::kBlobChunkSize);
    const double seal_s = Seconds(t);
    if (!sealed) {
      state.SkipWithError(sealed.error().Text().c_str());
      return;
    }
    t = Steady::now();
    Status opened =
        e2ee::OpenFile(sealed_path, env.root() / "big.opened", e2ee::kBlobChunkSize, sealed->Chunks,
                       sealed->BlobID, sealed->Key.view(), sealed->NoncePrefix);
    const double open_s = Seconds(t);
    if (!opened) {
      state.SkipWithError(opened.error().Text().c_str());
      return;
    }

    // A third account, used from this process, carries the raw transfers, so that no core takes
    // part in them.
    auto carol = env.NewAccount("carol");
    const Context ctx = session::testing::TestContext(600s);
    const int fd = ::open(sealed_path.c_str(), O_RDONLY | O_CLOEXEC);
    // pread takes the offset from the caller and leaves the descriptor's position alone, so reads
    // need not come in order. A short read is reported by its true length. The descriptor must
    // stay open until UploadBlob has returned.
    const transport::BlobSource source_fn = [fd](std::span<uint8_t> out,
                                                 int64_t offset) -> transport::ReadAtResult {
      const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
      if (n <= 0) return {0, Error(transport::kErrEndOfData)};
      return {static_cast<size_t>(n), std::nullopt};
    };
    t = Steady::now();
    transport::UploadResult up = transport::UploadBlob(*carol->api, ctx, source_fn, sealed->Size,
                                                       transport::BlobKindAttachment, 0, nullptr,
                                                       sealed->BlobID, sealed->SHA256);
    const double raw_up_s = Seconds(t);
    ::close(fd);
    if (!up.status) {
      state.SkipWithError(up.status.error().Text().c_str());
      return;
    }
    int64_t received = 0;
    t = Steady::now();
    // The chunks are counted and dropped, so this time holds no writing of the blob to disk by the
    // callback.
    Status down = transport::DownloadBlob(
        *carol->api, ctx,
        [&](ByteView chunk) -> Status {
          received += static_cast<int64_t>(chunk.size());
          // Qualified because the Ok helper above, which takes a core, hides the one that makes a
          // Status.
          return norvalet::Ok();
        },
        sealed->BlobID);
    const double raw_down_s = Seconds(t);
    if (!down) {
      state.SkipWithError(down.error().Text().c_str());
      return;
    }

    // The fetch again (its local copy removed), in turn with curl of the same blob through the
    // same server, so both see the same load.
    auto local = Ok(*b, "attachment.localPath", Json{{"blobId", blob_hex}});
    if (!local || !(*local)["localPath"].is_string()) {
      state.SkipWithError("no local path after the fetch");
      return;
    }
    const fs::path local_path((*local)["localPath"].get<std::string>());
    const std::string curl = "curl -s --cacert '" + ca.string() + "' -H 'Authorization: Bearer " +
                             carol->api->Token() + "' -o '" + (env.root() / "curl.out").string() +
                             "' '" + url + "/v1/blobs/" + blob_hex + "'";
    std::vector<double> fetch_s, curl_s;
    for (int round = 0; round < 3; ++round) {
      std::error_code ec;
      // Removed before the clock starts. With the error code overload a file that is already gone
      // does not throw.
      fs::remove(local_path, ec);
      t = Steady::now();
      auto again = Ok(*b, "attachment.fetch", Json{{"blobId", blob_hex}}, 600s);
      fetch_s.push_back(Seconds(t));
      t = Steady::now();
      const int curl_rc = std::system(curl.c_str());
      curl_s.push_back(Seconds(t));
      // curl without --fail exits with 0 even on an HTTP error, so the size of its output is
      // checked as well. The expected size comes from the seal made here of the same source; a
      // missing output file also fails the comparison.
      if (!again || curl_rc != 0 ||
          fs::file_size(env.root() / "curl.out", ec) != static_cast<uintmax_t>(sealed->Size)) {
        state.SkipWithError("a fetch or curl failed");
        return;
      }
    }
    // Both rates use the sealed size, as those are the bytes that cross the link. The median of
    // three rounds keeps one slow round from deciding the figure.
    state.counters["refetch_MBps"] = MBps(sealed->Size, Median(fetch_s));
    state.counters["curl_MBps"] = MBps(sealed->Size, Median(curl_s));
    state.counters["refetch_s"] = Median(fetch_s);
    state.counters["curl_s"] = Median(curl_s);

    // With UseManualTime this is the time the benchmark reports: the first send and first fetch,
    // without set-up, parts or repeats.
    state.SetIterationTime(upload_s + download_s);
    state.counters["upload_MBps"] = MBps(size, upload_s);
    state.counters["download_MBps"] = MBps(size, download_s);
    state.counters["seal_MBps"] = MBps(size, seal_s);
    state.counters["open_MBps"] = MBps(size, open_s);
    state.counters["raw_upload_MBps"] = MBps(sealed->Size, raw_up_s);
    state.counters["raw_download_MBps"] = MBps(received, raw_down_s);
    state.counters["upload_s"] = upload_s;
    state.counters["download_s"] = download_s;
    // The floors for the two sides. With 0.2 s to seal and 0.5 s to upload the sum is 0.7 s, and a
    // send of 0.84 s gives a ratio of 1.2.
    state.counters["upload_parts_s"] = seal_s + raw_up_s;
    state.counters["download_parts_s"] = raw_down_s + open_s;
    Ok(*a, "core.shutdown");
    Ok(*b, "core.shutdown");
  }
}
// Iterations(1) and UseManualTime become part of the run's name, which main uses to look up the
// counters.
BENCHMARK(BM_AttachmentTransfer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norvalet::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  norvalet::bench::RatioReporter reporter;
  norvalet::bench::g_reporter = &reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must match the registered name and its options exactly; a change to the BENCHMARK line above
  // needs the same change here.
  const std::string run = "BM_AttachmentTransfer/iterations:1/manual_time";
  auto c = [&](const char* name) { return reporter.Counter(run, name); };
  // Rows hold the measured value, then its floor. The curl row sets the flag because a share of
  // speed is the inverse of a ratio of times: 1.25 s for the fetch and 1.0 s for curl make 0.8.
  // The memory rows divide by 1.0, so they show the growth in MiB itself.
  norvalet::bench::PrintRatios({
      {"upload side (send) / (SealFile + raw UploadBlob)", c("upload_s"), c("upload_parts_s"),
       false, "near 1 (the sender's copy adds one OpenFile)"},
      {"download side (fetch) / (raw DownloadBlob + OpenFile)", c("download_s"),
       c("download_parts_s"), false, "near 1"},
      {"attachment.fetch speed as a share of curl's (same blob, same server)", c("refetch_s"),
       c("curl_s"), true, ">= 0.8"},
      {"sender peak RSS growth MiB / 1 MiB chunk", c("a_rss_growth_mib"), 1.0, false,
       "a few chunks, not the file"},
      {"receiver peak RSS growth MiB / 1 MiB chunk", c("b_rss_growth_mib"), 1.0, false,
       "a few chunks, not the file"},
  });
  benchmark::Shutdown();
  return 0;
}
