/*
 * Turns the server's State into one versioned JSON document and back, and moves that document to
 * and from disk. Encode and Decode mirror each other, so a field added to one must be added to the
 * other under the same key. Binary values travel as Base64 and ids as hex. The decoding helpers
 * throw on malformed input, and LoadStateFile catches that and returns a failed Status. Loading
 * fills a private State first and swaps it in under the lock; saving encodes under the lock and
 * writes to disk after releasing it.
 */
#include "testing/server/state_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/codec.h"
#include "core/base/text.h"

namespace norvalet::testserver {
namespace {

using Json = nlohmann::json;

std::string B64(const Bytes& b) { return Base64Encode(b); }
// Throws on text that is not Base64, and the JSON library throws when the value is not a string,
// so one bad field rejects the whole file.
Bytes FromB64(const Json& j) {
  auto bytes = Base64Decode(j.get<std::string>());
  if (!bytes) throw std::runtime_error("base64");
  // The result sits inside a local optional, which a plain return would copy; the move hands the
  // buffer over.
  return std::move(*bytes);
}
std::string Id(const ID16& id) { return HexEncode(id); }
// An id must decode to exactly 16 bytes, so 32 hex digits pass and a shortened id throws.
ID16 FromId(const Json& j) {
  auto id = HexDecodeFixed<16>(j.get<std::string>());
  if (!id) throw std::runtime_error("id");
  return *id;
}
Json Ids(const std::vector<ID16>& ids) {
  Json list = Json::array();
  for (const ID16& id : ids) list.push_back(Id(id));
  return list;
}
// Keeps the order of the list, and a single bad id discards the whole load.
std::vector<ID16> FromIds(const Json& j) {
  std::vector<ID16> ids;
  for (const Json& id : j) ids.push_back(FromId(id));
  return ids;
}

// The values are matched to Prekey's fields by position, so this order must follow the struct's
// declaration. A missing key makes at() throw.
Prekey PrekeyFrom(const Json& j) {
  return {j.at("id").get<uint32_t>(), FromB64(j.at("pub")), FromB64(j.at("sig")),
          j.at("expiresAt").get<int64_t>()};
}

// Takes no lock itself; SaveStateFile holds s.mu around the call. The usernames index is not
// written, because Decode rebuilds it from the users.
Json Encode(const State& s) {
  Json users = Json::array();
  for (const auto& [id, u] : s.users) {
    users.push_back({{"id", Id(u.id)},
                     {"username", u.username},
                     {"ikSigPub", B64(u.ik_sig_pub)},
                     {"ikDhPub", B64(u.ik_dh_pub)},
                     {"dirVersion", u.dir_version},
                     {"dirHead", B64(u.dir_head)},
                     {"devices", Ids(u.devices)}});
  }
  Json devices = Json::array();
  for (const auto& [id, d] : s.devices) {
    Json previous = Json::array();
    for (const Prekey& p : d.prev_prekeys) previous.push_back(PrekeyJson(p));
    Json device = {{"id", Id(d.id)},
                   {"user", Id(d.user)},
                   {"platform", d.platform},
                   {"cert", B64(d.cert)},
                   {"dkSigPub", B64(d.dk_sig_pub)},
                   {"prevPrekeys", previous},
                   {"createdAt", d.created_at},
                   {"lastSeenAt", d.last_seen_at},
                   {"revoked", d.revoked}};
    // An absent prekey is left out rather than written as null, and Decode tells the two cases
    // apart with contains().
    if (d.spk) device["spk"] = PrekeyJson(*d.spk);
    devices.push_back(device);
  }
  Json blobs = Json::array();
  for (const auto& [id, b] : s.blobs) {
    // A blob still being uploaded is resumed by its client, which starts it again.
    if (!b.committed) continue;
    // The id comes from the map key here, since Decode builds a Blob without setting an id in it.
    // The committed flag is not written either: being in the file implies it.
    blobs.push_back({{"id", Id(id)},
                     {"owner", Id(b.owner)},
                     {"kind", b.kind},
                     {"size", b.size},
                     {"data", B64(b.data)}});
  }
  Json groups = Json::array();
  for (const auto& [id, g] : s.groups) {
    Json ops = Json::array();
    for (const Bytes& op : g.ops) ops.push_back(B64(op));
    Json group = {{"id", Id(id)}, {"ops", ops}, {"members", Ids(g.members)}};
    // Omitted when unset, so an unknown epoch does not come back as epoch 0.
    if (g.members_epoch) group["membersEpoch"] = *g.members_epoch;
    groups.push_back(group);
  }
  Json posts = Json::array();
  for (const auto& [id, p] : s.posts) {
    Json comments = Json::array();
    for (const Comment& c : p.comments) {
      comments.push_back({{"id", c.id},
                          {"commenter", Id(c.commenter)},
                          {"hdr", B64(c.hdr)},
                          {"ct", B64(c.ct)},
                          {"sig", B64(c.sig)},
                          {"createdAt", c.created_at},
                          {"attestation", B64(c.attestation)}});
    }
    Json likes = Json::array();
    for (const Like& l : p.likes) {
      likes.push_back({{"liker", Id(l.liker)}, {"ct", B64(l.ct)}, {"createdAt", l.created_at}});
    }
    // Deleted posts are written as well, with their flag and seq, so they are still marked deleted
    // after a restart.
    posts.push_back({{"id", p.id},
                     {"author", Id(p.author)},
                     {"epoch", p.epoch},
                     {"hdr", B64(p.hdr)},
                     {"ct", B64(p.ct)},
                     {"sig", B64(p.sig)},
                     {"audience", Ids(p.audience)},
                     {"createdAt", p.created_at},
                     {"expiresAt", p.expires_at},
                     {"seq", p.seq},
                     {"deleted", p.deleted},
                     {"comments", comments},
                     {"likes", likes}});
  }
  Json sync = Json::array();
  for (const auto& [user, us] : s.sync) {
    Json items = Json::array();
    for (const auto& [key, item] : us.items) {
      // The map key is not stored, because Decode can form it again from domain and item.
      items.push_back({{"domain", item.domain},
                       {"item", Id(item.item)},
                       {"rev", item.rev},
                       {"ct", B64(item.ct)},
                       {"updatedAt", item.updated_at},
                       {"seq", item.seq}});
    }
    sync.push_back({{"user", Id(user)}, {"lastSeq", us.last_seq}, {"items", items}});
  }
  Json mailboxes = Json::array();
  for (const auto& [device, entries] : s.mailboxes) {
    Json list = Json::array();
    for (const MailboxEntry& e : entries) {
      // Only the number and the envelope are kept; the entry's remaining member starts at its
      // default after a load.
      list.push_back({{"envId", e.env_id}, {"envelope", B64(e.envelope)}});
    }
    mailboxes.push_back({{"device", Id(device)}, {"entries", list}});
  }
  // The JSON library makes an object, not an array, of a braced list whose entries are all pairs
  // starting with a string. An entry of another shape would silently turn the whole value into an
  // array.
  return {{"version", 1},           {"users", users},
          {"devices", devices},     {"blobs", blobs},
          {"groups", groups},       {"posts", posts},
          {"postSeq", s.post_seq},  {"sync", sync},
          {"mailboxes", mailboxes}, {"nextEnvId", s.next_env_id}};
}

// Expects an empty State: map entries are overwritten but mailbox entries are appended, so
// decoding twice into one State would double them. An exception leaves s half filled, which is why
// the caller passes a scratch object.
void Decode(const Json& j, State& s) {
  // Checked before anything else is read, and only 1 is accepted, so a file marked 2 fails here
  // rather than at some later key.
  if (j.at("version").get<int>() != 1) throw std::runtime_error("version");
  for (const Json& u : j.at("users")) {
    User user;
    user.id = FromId(u.at("id"));
    user.username = u.at("username").get<std::string>();
    user.ik_sig_pub = FromB64(u.at("ikSigPub"));
    user.ik_dh_pub = FromB64(u.at("ikDhPub"));
    user.dir_version = u.at("dirVersion").get<int64_t>();
    user.dir_head = FromB64(u.at("dirHead"));
    user.devices = FromIds(u.at("devices"));
    // Must come before the move below, which empties username. If two users share a name, the
    // later one owns the index entry.
    s.usernames[user.username] = user.id;
    // Indexing by user.id here is sound because std::move is only a cast; the contents move when
    // the assignment runs, after the key has been used.
    s.users[user.id] = std::move(user);
  }
  for (const Json& d : j.at("devices")) {
    Device device;
    device.id = FromId(d.at("id"));
    device.user = FromId(d.at("user"));
    device.platform = d.at("platform").get<int>();
    device.cert = FromB64(d.at("cert"));
    device.dk_sig_pub = FromB64(d.at("dkSigPub"));
    if (d.contains("spk")) device.spk = PrekeyFrom(d.at("spk"));
    for (const Json& p : d.at("prevPrekeys")) device.prev_prekeys.push_back(PrekeyFrom(p));
    device.created_at = d.at("createdAt").get<int64_t>();
    device.last_seen_at = d.at("lastSeenAt").get<int64_t>();
    device.revoked = d.at("revoked").get<bool>();
    s.devices[device.id] = std::move(device);
  }
  for (const Json& b : j.at("blobs")) {
    Blob blob;
    blob.owner = FromId(b.at("owner"));
    blob.kind = b.at("kind").get<int>();
    blob.size = b.at("size").get<int64_t>();
    blob.data = FromB64(b.at("data"));
    blob.committed = true;
    s.blobs[FromId(b.at("id"))] = std::move(blob);
  }
  for (const Json& g : j.at("groups")) {
    GroupChain group;
    for (const Json& op : g.at("ops")) group.ops.push_back(FromB64(op));
    group.members = FromIds(g.at("members"));
    if (g.contains("membersEpoch")) group.members_epoch = g.at("membersEpoch").get<int64_t>();
    s.groups[FromId(g.at("id"))] = std::move(group);
  }
  for (const Json& p : j.at("posts")) {
    Post post;
    post.id = p.at("id").get<std::string>();
    post.author = FromId(p.at("author"));
    post.epoch = p.at("epoch").get<int64_t>();
    post.hdr = FromB64(p.at("hdr"));
    post.ct = FromB64(p.at("ct"));
    post.sig = FromB64(p.at("sig"));
    post.audience = FromIds(p.at("audience"));
    post.created_at = p.at("createdAt").get<int64_t>();
    post.expires_at = p.at("expiresAt").get<int64_t>();
    post.seq = p.at("seq").get<int64_t>();
    post.deleted = p.at("deleted").get<bool>();
    for (const Json& c : p.at("comments")) {
      post.comments.push_back({c.at("id").get<std::string>(), FromId(c.at("commenter")),
                               FromB64(c.at("hdr")), FromB64(c.at("ct")), FromB64(c.at("sig")),
                               c.at("createdAt").get<int64_t>(), FromB64(c.at("attestation"))});
    }
    for (const Json& l : p.at("likes")) {
      post.likes.push_back(
          {FromId(l.at("liker")), FromB64(l.at("ct")), l.at("createdAt").get<int64_t>()});
    }
    s.posts[post.id] = std::move(post);
  }
  // Restores the counter along with the posts, so numbering continues instead of reusing values
  // that stored posts already hold.
  s.post_seq = j.at("postSeq").get<int64_t>();
  for (const Json& u : j.at("sync")) {
    UserSync user;
    user.last_seq = u.at("lastSeq").get<int64_t>();
    for (const Json& i : u.at("items")) {
      SyncItem item{i.at("domain").get<int>(),        FromId(i.at("item")),
                    i.at("rev").get<int64_t>(),       FromB64(i.at("ct")),
                    i.at("updatedAt").get<int64_t>(), i.at("seq").get<int64_t>()};
      // The key is copied out of the item before the assignment moves it.
      user.items[{item.domain, item.item}] = std::move(item);
    }
    s.sync[FromId(u.at("user"))] = std::move(user);
  }
  for (const Json& m : j.at("mailboxes")) {
    // Creates the mailbox even when its entry list is empty, so a known but empty mailbox survives
    // the round trip.
    auto& entries = s.mailboxes[FromId(m.at("device"))];
    for (const Json& e : m.at("entries")) {
      MailboxEntry entry;
      entry.env_id = e.at("envId").get<int64_t>();
      entry.envelope = FromB64(e.at("envelope"));
      entries.push_back(std::move(entry));
    }
  }
  // With 42 saved, the next queued envelope gets 42, above the numbers handed out before the
  // restart.
  s.next_env_id = j.at("nextEnvId").get<int64_t>();
}

}  // namespace

Status LoadStateFile(const std::string& path, State& state) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file counts as a fresh start. One that exists but cannot be opened is an
    // error, or the next save could replace it with an empty state.
    if (!std::filesystem::exists(path)) return Ok();
    return Fail(Annotate(Error(kErrBadStateFile), "无法读取 " + Quote(path)));
  }
  std::stringstream text;
  // An existing but empty file yields empty text, which the parser rejects, so it is reported as
  // invalid rather than taken as empty state.
  text << in.rdbuf();
  try {
    State loaded;
    Decode(Json::parse(text.str()), loaded);
    // Locked only after decoding has succeeded, so a bad file leaves the live state untouched.
    // Members are moved singly because State holds a mutex, and those not listed, such as tokens,
    // keep their values.
    std::lock_guard lock(state.mu);
    state.users = std::move(loaded.users);
    state.usernames = std::move(loaded.usernames);
    state.devices = std::move(loaded.devices);
    state.blobs = std::move(loaded.blobs);
    state.groups = std::move(loaded.groups);
    state.posts = std::move(loaded.posts);
    state.post_seq = loaded.post_seq;
    state.sync = std::move(loaded.sync);
    state.mailboxes = std::move(loaded.mailboxes);
    state.next_env_id = loaded.next_env_id;
  } catch (const std::exception& e) {
    return Fail(Annotate(Error(kErrBadStateFile), Quote(path) + ": " + e.what()));
  }
  return Ok();
}

Status SaveStateFile(const std::string& path, State& state) {
  std::string text;
  {
    // Held just long enough to take a consistent snapshot as text; the slow disk work below runs
    // without it.
    std::lock_guard lock(state.mu);
    text = Encode(state).dump();
  }
  // Sits beside the target, "state.json" becoming "state.json.part", so the rename stays within
  // one directory.
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes buffered bytes out so that a full disk shows up in the check below. Leaving the block
    // closes the file before it is renamed.
    out.flush();
    if (!out) return Fail(Annotate(Error(kErrBadStateFile), "无法写入 " + Quote(temporary)));
  }
  std::error_code ec;
  // Replaces the old file in one step. The error_code overload reports failure without throwing.
  std::filesystem::rename(temporary, path, ec);
  if (ec) return Fail(Annotate(Error(kErrBadStateFile), "无法写入 " + Quote(path)));
  return Ok();
}

}  // namespace norvalet::testserver
