// Account-sync items: sealed by the devices, versioned by rev, paged by a per-user sequence.
#include <algorithm>

#include "core/base/codec.h"
#include "testing/server/routes.h"

namespace norvalet::testserver {
namespace {

constexpr int kMinDomain = 1;
constexpr int kMaxDomain = 5;
constexpr int64_t kDefaultPageLimit = 100;
constexpr int64_t kMaxPageLimit = 500;

Json ItemJson(const SyncItem& item) {
  return Json{{"domain", item.domain},
              {"itemId", IdHex(item.item)},
              {"rev", item.rev},
              {"ct", Base64Encode(item.ct)},
              {"updatedAt", item.updated_at}};
}

// Pages one user's items in seq order, strictly after the caller's cursor. With stored seqs 2, 5
// and 7, since 2 and limit 1 give the item at seq 5 and next 5, which is the cursor for the
// following call.
Reply Page(Env& env, const Request& req, const Principal& p) {
  const auto asked = ReadPageQuery(req, kDefaultPageLimit, kMaxPageLimit);
  if (!asked) return asked.error();
  const auto [since, limit] = *asked;
  std::lock_guard lock(env.state.mu);
  // A scripted page takes the place of the stored items for exactly one request. since and limit
  // must still parse, but they don't filter it, and its item IDs go out as the strings it was
  // given.
  if (!env.state.scripted_sync_pages.empty()) {
    SyncPage page = std::move(env.state.scripted_sync_pages.front());
    env.state.scripted_sync_pages.pop_front();
    Json list = Json::array();
    for (const SyncPageItem& item : page.items) {
      list.push_back(Json{{"domain", item.domain},
                          {"itemId", item.item_id},
                          {"rev", item.rev},
                          {"ct", Base64Encode(item.ct)},
                          {"updatedAt", item.updated_at}});
    }
    return JsonReply(Json{{"items", list}, {"next", page.next}});
  }
  // These pointers aim into the user's map, so mu has to stay held until the JSON is built.
  std::vector<const SyncItem*> items;
  if (auto it = env.state.sync.find(p.user); it != env.state.sync.end()) {
    for (const auto& [key, item] : it->second.items) {
      if (item.seq > since) items.push_back(&item);
    }
  }
  // The map runs by domain and item ID, so the sort must come before the cut; otherwise next could
  // pass over items that were never sent.
  std::sort(items.begin(), items.end(),
            [](const SyncItem* a, const SyncItem* b) { return a->seq < b->seq; });
  if (static_cast<int64_t>(items.size()) > limit) items.resize(static_cast<size_t>(limit));
  Json list = Json::array();
  // An empty page hands the same cursor back, so a caller that is up to date keeps its place.
  int64_t next = since;
  for (const SyncItem* item : items) {
    list.push_back(ItemJson(*item));
    next = item->seq;
  }
  return JsonReply(Json{{"items", list}, {"next", next}});
}

Reply Put(Env& env, const Request& req, const Principal& p, int domain, const ID16& item_id) {
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto rev = GetInt(*body, "rev");
  auto ct = GetBase64(*body, "ct");
  if (!rev || *rev <= 0 || !ct) return BadRequest("rev 或 ct 无效");
  std::lock_guard lock(env.state.mu);
  UserSync& sync = env.state.sync[p.user];
  // A new entry starts at rev 0 and skips the stale check, so a first write may carry any positive
  // rev.
  auto [it, added] = sync.items.try_emplace({domain, item_id});
  SyncItem& item = it->second;
  // Equal revs lose too: with rev 3 stored, a PUT of 3 gets 409 and the stored item, while 4 or 9
  // is accepted.
  if (!added && *rev <= item.rev) {
    return JsonReply(Json{{"error", {{"code", "rev_stale"}, {"message", "同步项版本已过时"}}},
                          {"current", ItemJson(item)}},
                     409);
  }
  item.domain = domain;
  item.item = item_id;
  item.rev = *rev;
  item.ct = *std::move(ct);
  item.updated_at = env.NowMs();
  // Each accepted write takes a fresh seq, so a rewritten item moves behind every cursor handed
  // out so far and is paged again.
  item.seq = ++sync.last_seq;
  return JsonReply(ItemJson(item));
}

}  // namespace

std::optional<Reply> RouteSync(Env& env, const Request& req) {
  const auto& s = req.segments;
  // Only two segments (the list) or four (one item) belong here; three fall through as nullopt.
  // The size test comes first because s[0] and s[1] are read next.
  if (s.size() < 2 || s[0] != "v1" || s[1] != "sync" || (s.size() != 2 && s.size() != 4))
    return std::nullopt;
  const std::string& m = req.method;
  if (s.size() == 2 ? m != "GET" : m != "PUT") return MethodNotAllowed();
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  if (s.size() == 2) return Page(env, req, p);
  auto domain = ParseDecimal(s[2]);
  auto item = ParseId(s[3]);
  // The range is checked on the parsed value, before the cast to int below could narrow it.
  if (!domain || *domain < kMinDomain || *domain > kMaxDomain || !item)
    return BadRequest("同步域或 itemId 无效");
  return Put(env, req, p, static_cast<int>(*domain), *item);
}

}  // namespace norvalet::testserver
