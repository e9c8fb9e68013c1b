// The server's memory: accounts, devices, tokens, blobs, group chains, link mailboxes, moments,
// sync items and the relay mailboxes. One mutex guards all of it; routes hold it while they
// run and never across I/O.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/bytes.h"
#include "testing/server/http_util.h"
#include "testing/server/test_server.h"

namespace norvalet::testserver {

struct Prekey {
  uint32_t id = 0;
  Bytes pub;
  Bytes sig;
  int64_t expires_at = 0;
};

// A prekey as replies carry it and the state file keeps it.
Json PrekeyJson(const Prekey& p);

struct Device {
  ID16 id{};
  ID16 user{};
  int platform = 0;
  Bytes cert;  // empty for a bare device made by IssueToken
  Bytes dk_sig_pub;
  std::optional<Prekey> spk;
  std::deque<Prekey> prev_prekeys;  // newest first
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  bool revoked = false;
};

struct User {
  ID16 id{};
  std::string username;
  Bytes ik_sig_pub;
  Bytes ik_dh_pub;
  int64_t dir_version = 0;
  Bytes dir_head;
  std::vector<ID16> devices;  // in the order they joined, revoked ones included
};

struct Token {
  ID16 user{};
  ID16 device{};
  int64_t expires_at = 0;
};

struct Blob {
  ID16 owner{};
  int kind = 0;
  int64_t size = 0;
  Bytes data;
  bool committed = false;
  size_t download_extra = 0;  // bytes a download answers beyond data (OversizeBlobDownloads)
};

struct GroupChain {
  std::vector<Bytes> ops;  // index = epoch
  std::optional<int64_t> members_epoch;
  std::vector<ID16> members;
};

struct LinkSession {
  int64_t expires_at = 0;
  std::optional<Bytes> blob;
  bool taken = false;
};

struct Comment {
  std::string id;
  ID16 commenter{};
  Bytes hdr, ct, sig;
  int64_t created_at = 0;
  Bytes attestation;  // empty unless a test attached one
};

struct Like {
  ID16 liker{};
  Bytes ct;
  int64_t created_at = 0;
};

struct Post {
  std::string id;
  ID16 author{};
  int64_t epoch = 0;
  Bytes hdr, ct, sig;
  std::vector<ID16> audience;
  int64_t created_at = 0;
  int64_t expires_at = 0;
  int64_t seq = 0;  // publication order
  bool deleted = false;
  std::vector<Comment> comments;
  std::vector<Like> likes;
};

// A timeline item served as given to one viewer, beside the stored posts (tests of readers
// that must refuse what a dishonest server sends).
struct ServedMoment {
  ID16 viewer{};
  std::string post_id;
  std::string author_uid;
  int64_t epoch = 0;
  Bytes hdr, ct, sig;
  int64_t created_at = 0;
};

struct SyncItem {
  int domain = 0;
  ID16 item{};
  int64_t rev = 0;
  Bytes ct;
  int64_t updated_at = 0;
  int64_t seq = 0;
};

struct UserSync {
  int64_t last_seq = 0;
  std::map<std::pair<int, ID16>, SyncItem> items;
};

// What the relay keeps of one message, known by its sender and message ID: the envelope ID of
// its first acceptance, which every later envelope of the message keeps so that read and clear
// marks count it once, and the devices it was filed for.
struct SentMessage {
  int64_t env_id = 0;
  std::set<ID16> filed;
};

struct Principal {
  ID16 user{};
  ID16 device{};
};

struct State {
  std::mutex mu;
  std::map<ID16, User> users;
  std::map<std::string, ID16> usernames;
  std::map<ID16, Device> devices;
  std::map<std::string, Token> tokens;
  std::map<std::string, int64_t> nonces;  // Base64 text -> expiry (ms)
  std::map<ID16, Blob> blobs;
  // Bytes of favorite pins (blob kind 3) each user may hold; none: no limit.
  std::optional<int64_t> favorite_pin_quota;
  std::map<ID16, GroupChain> groups;
  std::map<ID16, LinkSession> links;
  std::map<std::string, Post> posts;
  int64_t post_seq = 0;
  std::vector<ServedMoment> served_moments;
  std::map<ID16, UserSync> sync;
  std::deque<SyncPage> scripted_sync_pages;
  std::map<ID16, std::deque<MailboxEntry>> mailboxes;
  int64_t next_env_id = 1;
  std::map<std::pair<ID16, ID16>, SentMessage> sent_messages;  // (sender user, message ID)
  std::deque<std::pair<ID16, ID16>> sent_order;                // oldest first

  // The message's record, made with the next envelope ID when it is new; the oldest records go
  // once kMaxSentMessages are kept.
  SentMessage& RememberSent(const ID16& sender_user, const ID16& msg_id);
  static constexpr size_t kMaxSentMessages = 8192;

  // Records one change of a user's directory: the version grows and the head chains over it.
  void BumpDirectory(User& user, std::string_view change);
  // The live (unrevoked) devices of a user.
  std::vector<const Device*> LiveDevices(const User& user) const;
  // The principal of the request's bearer token as it stands, without checks; none without a
  // known token. Holds mu.
  std::optional<Principal> TokenPrincipal(const Request& req) const;
  // The bearer token's principal, or the 401 reply. Holds mu.
  std::variant<Principal, Reply> Authenticate(const Request& req, int64_t now_ms);
};

}  // namespace norvalet::testserver
