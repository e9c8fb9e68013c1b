/*
 * Serves update manifests and files from memory under /updates/, with switchable faults for file
 * downloads. Setters and Route share one mutex, so a reply is built from one consistent set of
 * manifests, files and behavior. A path outside the prefix yields nullopt, and one inside it is
 * always answered here, with 404 when nothing matches.
 */
#include <algorithm>
#include <string>

#include "testing/server/updates.h"

namespace norvalet::testserver {

namespace {

// "bytes=N-": N, or nullopt for any other form (which the server then ignores).
std::optional<int64_t> RangeStart(std::string_view v) {
  if (!v.starts_with("bytes=") || !v.ends_with("-")) return std::nullopt;
  // The two tests above guarantee at least seven characters, so the length can't wrap. "bytes=10-"
  // has nine, which leaves the two digits "10".
  return ParseDecimal(v.substr(6, v.size() - 7));
}

}  // namespace

void UpdateStore::SetManifest(const std::string& platform, std::string envelope) {
  std::lock_guard lock(mu_);
  if (envelope.empty()) {
    manifests_.erase(platform);
  } else {
    manifests_[platform] = std::move(envelope);
  }
}

void UpdateStore::PutFile(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[name] = std::move(bytes);
}

void UpdateStore::SetBehavior(UpdateFileBehavior behavior) {
  std::lock_guard lock(mu_);
  behavior_ = behavior;
}

std::optional<Reply> UpdateStore::Route(const Request& req) {
  if (!req.path.starts_with("/updates/")) return std::nullopt;
  if (req.method != "GET") return ErrorReply(405, "method_not_allowed", "不支持的请求方法");
  std::lock_guard lock(mu_);
  const auto& seg = req.segments;
  if (seg.size() == 2 && seg[1].ends_with(".json")) {
    auto it = manifests_.find(seg[1].substr(0, seg[1].size() - 5));
    if (it == manifests_.end()) return NotFound();
    Reply r;
    r.body = it->second;
    return r;
  }
  if (seg.size() != 3 || seg[1] != "files") return NotFound();
  auto it = files_.find(seg[2]);
  if (it == files_.end()) return NotFound();
  const std::string& data = it->second;

  // The copy is taken before the countdown, so the last counted reply still shows the behavior.
  // With times 2, the second file reply resets it; a starting value of 0 never counts down.
  // Manifests and 404s use up nothing, but a 416 does.
  UpdateFileBehavior b = behavior_;
  if (behavior_.times > 0 && --behavior_.times == 0) behavior_ = UpdateFileBehavior{};
  Reply r;
  r.content_type = "application/octet-stream";
  std::optional<int64_t> start;
  if (auto range = req.Header("Range")) start = RangeStart(*range);
  if (start && b.range != UpdateFileBehavior::Range::kIgnore) {
    const int64_t size = static_cast<int64_t>(data.size());
    if (*start >= size) {
      r.status = 416;
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    // A wrong start shifts header and body together: "bytes=10-" on 100 bytes gives "bytes
    // 11-99/100" and 89 bytes. The cap at size - 1 keeps at least one byte in the body.
    const int64_t shown =
        b.range == UpdateFileBehavior::Range::kWrongStart ? std::min(*start + 1, size - 1) : *start;
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(shown) + "-" +
                                                std::to_string(size - 1) + "/" +
                                                std::to_string(size));
    r.body = data.substr(static_cast<size_t>(shown));
  } else {
    r.body = data;
  }
  if (b.cut_after) {
    // The body stays whole and only the count of bytes to send is limited; a negative cut counts
    // as 0.
    r.send_only = static_cast<size_t>(std::max<int64_t>(0, *b.cut_after));
    r.stall_after_send = b.stall_after_cut;
  }
  return r;
}

}  // namespace norvalet::testserver
