/*
 * Stores contacts with their pinned identity keys, preferences and peer devices in SQLite. Reads
 * go through db_.Read. A single-statement write uses db_.Write, or holds a writer lease when the
 * number of changed rows decides the result; multi-statement writes go through ContactTransaction.
 * PinContact drives the identity state: changed keys clear the verified mark and stamp
 * identityChangedAt, which MarkVerified or AcknowledgeIdentityChange later clears. Stars and tags
 * share one contactPreference row, so the writer of one leaves the other's column alone.
 */
#include "core/store/contacts.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/base/text.h"

namespace norvalet::store {
namespace {

// The order is a contract with ScanContact, which reads by position: a column added or moved here
// needs the same change in its indexes there.
constexpr std::string_view kContactColumns =
    "userID, username, ikSigPub, ikDhPub, pinnedAt, verified, verifiedAt, note, dirVersion, "
    "dirHead, identityChangedAt";

// The texts one multi-statement contact operation gives its own begin, commit and rollback.
struct TxTexts {
  std::string_view begin;
  std::string_view commit;
  std::string_view rollback;
};

// A write transaction whose begin and commit failures, and a failed rollback, carry the
// operation's own context rather than the generic one.
template <class F>
auto ContactTransaction(Database& db, const Context& ctx, const TxTexts& texts, F&& fn)
    -> std::invoke_result_t<F, SqlConnection&> {
  using R = std::invoke_result_t<F, SqlConnection&>;
  // The two flags locate a failure afterwards: entered still false means the transaction never
  // began, and fn_ok true with a failed result means the work succeeded but the commit did not.
  bool entered = false;
  bool fn_ok = false;
  R result = db.WriteTransaction(ctx, [&](SqlConnection& conn) -> R {
    entered = true;
    R r = fn(conn);
    if (r.has_value()) {
      fn_ok = true;
      return r;
    }
    // SQLite can end a transaction by itself on some errors, such as a full disk. A ROLLBACK would
    // then fail for want of an open transaction and hide the real cause.
    if (!conn.InTransaction()) return r;
    auto rb = conn.ExecScript("ROLLBACK");
    // A rollback refused because the engine already ended the transaction is no failure.
    if (rb || !conn.InTransaction()) return r;
    // Both errors are kept, so the failure that led to the rollback is not lost behind the
    // rollback's own.
    return Fail(JoinLines({r.error(), Wrap(texts.rollback, rb.error())}));
  });
  if (result.has_value()) return result;
  if (!entered) return Fail(Wrap(texts.begin, result.error()));
  if (fn_ok) return Fail(Wrap(texts.commit, result.error()));
  // What remains is an error from fn, which already carries its own context and is passed on
  // unwrapped.
  return result;
}

// The eleven columns of kContactColumns, from column 0.
Result<Contact> ScanContact(const Stmt& s) {
  Contact c;
  // The size check must come before the copy, since user_id has a fixed size and a longer blob
  // would be written past its end. A NULL ID is reported as length 0.
  if (auto id = s.Blob(0); !id || id->size() != c.user_id.size()) {
    return Fail(Error(fmt::format("联系人记录里的 ID 长度异常: {}", id ? id->size() : 0)));
  } else {
    std::copy(id->begin(), id->end(), c.user_id.begin());
  }
  c.username = s.Text(1);
  // NULL keys collapse to empty bytes, whereas dir_head below stays optional because SameHead
  // tells NULL from empty.
  c.ik_sig_pub = s.Blob(2).value_or(Bytes());
  c.ik_dh_pub = s.Blob(3).value_or(Bytes());
  c.pinned_at = s.Int(4);
  c.verified = s.Bool(5);
  c.verified_at = s.OptInt(6);
  c.note = s.OptText(7);
  c.dir_version = s.OptInt(8);
  c.dir_head = s.Blob(9);
  c.identity_changed_at = s.OptInt(10);
  return c;
}

// A missing row is a success holding nullopt, so callers can tell "no such contact" from a failed
// read. It runs on the caller's connection, which lets PinContact read inside its own write
// transaction.
Result<std::optional<Contact>> ReadContact(SqlConnection& conn, const ID16& user_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM contact WHERE userID = ?", kContactColumns);
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
  s.Bind(1, user_id);
  ASSIGN_OR_RETURN(bool found, s.Step());
  if (!found) return std::optional<Contact>();
  ASSIGN_OR_RETURN(Contact c, ScanContact(s));
  return std::optional<Contact>(std::move(c));
}

// An update of a required contact row that touched nothing means the contact does not exist.
Status RequireContactUpdate(const SqlConnection& conn) {
  // The count belongs to the latest write on this connection, so call this directly after the
  // statement it judges. SQLite counts matched rows even if the values stay the same, so saving an
  // identical note still passes.
  if (conn.Changes() == 0) return Fail(kErrContactNotFound);
  return Ok();
}

// Absent and present-but-empty heads differ; so do heads of different bytes.
bool SameHead(const std::optional<Bytes>& a, const std::optional<Bytes>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence is equal by now, so an absent a means both are absent and the heads match.
  return !a || Equal(*a, *b);
}

// Strict: anything but a JSON array of strings is an error.
Result<std::vector<std::string>> DecodeTagList(const std::string& text) {
  // The parser throws on malformed text, an empty string included; that becomes an ordinary error
  // here. "[]" gives an empty list, while ["a", 1] fails as a whole instead of dropping the
  // number.
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
  const Error not_strings("标签不是字符串数组");
  if (!doc.is_array()) return Fail(not_strings);
  std::vector<std::string> tags;
  for (const nlohmann::json& tag : doc) {
    if (!tag.is_string()) return Fail(not_strings);
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// Text that cannot be counted as UTF-8 is measured in bytes instead. For valid text such as "朋友"
// the result is 2, not its 6 bytes.
size_t CodePoints(std::string_view s) { return Utf8CodePoints(s).value_or(s.size()); }

}  // namespace

namespace detail {

Result<std::string> EncodeTags(std::span<const std::string> tags) {
  // Starting from an explicit array makes an empty tag list encode as "[]". A default json value
  // would give "null", which DecodeTagList rejects.
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& tag : tags) list.push_back(tag);
  // dump() throws on a string that is not valid UTF-8, so such a tag is reported as an error here.
  try {
    return list.dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
}

}  // namespace detail

// Reads the stored row and acts on it in one write transaction, with three outcomes: no row
// inserts one, equal keys refresh at most the username and directory fields, and a difference in
// either key replaces the identity.
Result<PinOutcome> ContactTable::PinContact(const Context& ctx, const ID16& user_id,
                                            std::string_view username, ByteView ik_sig_pub,
                                            ByteView ik_dh_pub, std::optional<int64_t> dir_version,
                                            const std::optional<Bytes>& dir_head, int64_t now_ms) {
  static constexpr TxTexts kTexts{"开始固定联系人事务", "提交固定联系人", "回滚固定联系人"};
  return ContactTransaction(db_, ctx, kTexts, [&](SqlConnection& conn) -> Result<PinOutcome> {
    auto stored = ReadContact(conn, user_id);
    if (!stored) return Fail(Wrap("读取已固定身份", stored.error()));

    if (!stored->has_value()) {
      ASSIGN_OR_RETURN(Stmt s,
                       conn.Prepare("INSERT INTO contact (userID, username, ikSigPub, ikDhPub, "
                                    "pinnedAt, dirVersion, dirHead) VALUES (?, ?, ?, ?, ?, ?, ?)"));
      s.Bind(1, user_id).Bind(2, username).BindBlob(3, ik_sig_pub).BindBlob(4, ik_dh_pub);
      s.Bind(5, now_ms).Bind(6, dir_version).Bind(7, dir_head);
      if (auto st = s.Run(); !st) return Fail(Wrap("固定联系人", st.error()));
      return PinOutcome{PinResult::kPinnedNew, std::nullopt};
    }

    // Inside a member of ContactTable the bare name Contact finds the method, so the type needs
    // its namespace.
    const store::Contact& c = **stored;
    if (Equal(c.ik_sig_pub, ik_sig_pub) && Equal(c.ik_dh_pub, ik_dh_pub)) {
      const bool same =
          c.username == username && c.dir_version == dir_version && SameHead(c.dir_head, dir_head);
      // Nothing is written when all three fields already match. When they differ, pinnedAt,
      // verified and identityChangedAt are left as they were, because the keys are the same.
      if (!same) {
        if (auto st = conn.Exec("UPDATE contact SET username = ?, dirVersion = ?, dirHead = ? "
                                "WHERE userID = ?",
                                username, dir_version, dir_head, user_id);
            !st) {
          return Fail(Wrap("固定联系人", st.error()));
        }
      }
      return PinOutcome{PinResult::kPinnedUnchanged, std::nullopt};
    }

    // The verification was made against the old keys, so it is dropped in the same statement that
    // stores the new ones. The note is kept.
    ASSIGN_OR_RETURN(Stmt s,
                     conn.Prepare("UPDATE contact SET username = ?, ikSigPub = ?, ikDhPub = ?, "
                                  "pinnedAt = ?, dirVersion = ?, dirHead = ?, "
                                  "identityChangedAt = ?, verified = 0, verifiedAt = NULL "
                                  "WHERE userID = ?"));
    s.Bind(1, username).BindBlob(2, ik_sig_pub).BindBlob(3, ik_dh_pub).Bind(4, now_ms);
    s.Bind(5, dir_version).Bind(6, dir_head).Bind(7, now_ms).Bind(8, user_id);
    if (auto st = s.Run(); !st) return Fail(Wrap("固定联系人", st.error()));
    // c was read before the update, so this hands back the previous signing key, not the one just
    // stored.
    return PinOutcome{PinResult::kPinnedIdentityChanged, c.ik_sig_pub};
  });
}

Result<std::optional<Contact>> ContactTable::Contact(const Context& ctx, const ID16& user_id) {
  auto c = db_.Read(ctx, [&](SqlConnection& conn) { return ReadContact(conn, user_id); });
  if (!c) return Fail(Wrap("读取联系人", c.error()));
  return c;
}

Result<std::vector<Contact>> ContactTable::Contacts(const Context& ctx) {
  // Errors raised inside the callback are already wrapped; this flag keeps them from being wrapped
  // a second time below.
  bool queried = false;
  auto list = db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Contact>> {
    queried = true;
    static const std::string sql =
        fmt::format("SELECT {} FROM contact ORDER BY username", kContactColumns);
    auto s = conn.Prepare(sql);
    if (!s) return Fail(Wrap("读取联系人列表", s.error()));
    std::vector<store::Contact> out;
    for (;;) {
      auto row = s->Step();
      if (!row) return Fail(Wrap("遍历联系人列表", row.error()));
      // A false step is the normal end of the rows. One unreadable row fails the whole list, so no
      // partial list is returned.
      if (!*row) return out;
      auto c = ScanContact(*s);
      if (!c) return Fail(Wrap("读取联系人列表记录", c.error()));
      out.push_back(std::move(*c));
    }
  });
  // A store that cannot lend a connection fails the query itself.
  if (!list && !queried) return Fail(Wrap("读取联系人列表", list.error()));
  return list;
}

// Also clears a pending identity change, since verifying settles it. No row count is checked: a
// user who is no contact matches nothing and still gets Ok.
Status ContactTable::MarkVerified(const Context& ctx, const ID16& user_id, int64_t at_ms) {
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "UPDATE contact SET verified = 1, verifiedAt = ?, identityChangedAt = NULL "
        "WHERE userID = ?",
        at_ms, user_id);
  });
  if (!st) return Fail(Wrap("标记联系人已验证", st.error()));
  return Ok();
}

// Dismisses the notice only. The contact stays unverified after a key change until MarkVerified
// runs.
Status ContactTable::AcknowledgeIdentityChange(const Context& ctx, const ID16& user_id) {
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE contact SET identityChangedAt = NULL WHERE userID = ?", user_id);
  });
  if (!st) return Fail(Wrap("确认身份变更提示", st.error()));
  return Ok();
}

Status ContactTable::SetContactNote(const Context& ctx, const ID16& user_id,
                                    const std::optional<std::string>& note) {
  // The lease keeps the update and the row count that follows on one connection, with the writer
  // held between them.
  auto lease = db_.AcquireWriter(ctx);
  if (!lease) return Fail(Wrap("保存联系人备注", lease.error()));
  // Declared after the lease, so it is destroyed first, while the connection is still held.
  ContextScope scope(**lease, ctx);
  if (auto st = (*lease)->Exec("UPDATE contact SET note = ? WHERE userID = ?", note, user_id);
      !st) {
    return Fail(Wrap("保存联系人备注", st.error()));
  }
  return RequireContactUpdate(**lease);
}

Status ContactTable::SaveContactDetails(const Context& ctx, const ID16& user_id,
                                        const std::optional<std::string>& note,
                                        std::span<const std::string> tags) {
  // A note of nothing but white space stays nullopt and is stored as NULL, which clears the old
  // note.
  std::optional<std::string> trimmed_note;
  if (note) {
    std::string_view t = TrimSpace(*note);
    if (!t.empty()) trimmed_note = std::string(t);
  }
  std::vector<std::string> kept;
  for (const std::string& tag : tags) {
    std::string_view t = TrimSpace(tag);
    // Duplicates are compared after trimming and the first one keeps its place: " work", "work ",
    // "", "home" becomes "work", "home". The limit below therefore counts 2 tags, not 4.
    if (t.empty() || std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
    kept.emplace_back(t);
  }
  if (kept.size() > kMaxContactTags) {
    return Fail(Error(fmt::format("最多可设置 {} 个标签", kMaxContactTags)));
  }
  for (const std::string& tag : kept) {
    if (CodePoints(tag) > kMaxContactTagCodePoints) {
      return Fail(Error(fmt::format("每个标签最多 {} 个字符", kMaxContactTagCodePoints)));
    }
  }
  // Trimming, limits and encoding are all done before the transaction starts, so rejected input
  // never touches the database.
  auto encoded = detail::EncodeTags(kept);
  if (!encoded) return Fail(Wrap("编码联系人标签", encoded.error()));

  static constexpr TxTexts kTexts{"开始保存联系人详情事务", "提交联系人详情", "回滚联系人详情"};
  return ContactTransaction(db_, ctx, kTexts, [&](SqlConnection& conn) -> Status {
    if (auto st = conn.Exec("UPDATE contact SET note = ? WHERE userID = ?", trimmed_note, user_id);
        !st) {
      return Fail(Wrap("保存联系人详情备注", st.error()));
    }
    // Must stand between the two writes: after the insert, the count would describe the preference
    // row instead. Failing here rolls back before any tags are stored for a user who is no
    // contact.
    RETURN_IF_ERROR(RequireContactUpdate(conn));
    if (auto st = conn.Exec("INSERT INTO contactPreference (userID, tags) VALUES (?, ?) "
                            "ON CONFLICT (userID) DO UPDATE SET tags = excluded.tags",
                            user_id, *encoded);
        !st) {
      return Fail(Wrap("保存联系人标签", st.error()));
    }
    return Ok();
  });
}

// A new preference row starts with the tags '[]', which DecodeTagList accepts; an existing row
// changes only in starred. If the select finds no contact, the count is 0 and the caller gets
// kErrContactNotFound.
Status ContactTable::SetContactStarred(const Context& ctx, const ID16& user_id, bool starred) {
  auto lease = db_.AcquireWriter(ctx);
  if (!lease) return Fail(Wrap("保存联系人星标", lease.error()));
  ContextScope scope(**lease, ctx);
  // Selecting from contact makes the insert a no-op for a user who is no contact.
  if (auto st = (*lease)->Exec("INSERT INTO contactPreference (userID, starred, tags) "
                               "SELECT userID, ?, '[]' FROM contact WHERE userID = ? "
                               "ON CONFLICT (userID) DO UPDATE SET starred = excluded.starred",
                               starred, user_id);
      !st) {
    return Fail(Wrap("保存联系人星标", st.error()));
  }
  return RequireContactUpdate(**lease);
}

// The left join separates three cases: no row means no contact, a row with a NULL p.userID means a
// contact without saved preferences, and otherwise the stored values apply.
Result<ContactPreferences> ContactTable::ContactPreferences(const Context& ctx,
                                                            const ID16& user_id) {
  struct Row {
    bool has_preference = false;
    bool starred = false;
    std::string tags;
  };
  auto row = db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<Row>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT p.userID IS NOT NULL, p.starred, p.tags "
                                          "FROM contact c LEFT JOIN contactPreference p "
                                          "ON p.userID = c.userID WHERE c.userID = ?"));
    s.Bind(1, user_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return std::optional<Row>();
    return std::optional<Row>(Row{s.Bool(0), s.Bool(1), s.Text(2)});
  });
  if (!row) return Fail(Wrap("读取联系人偏好", row.error()));
  if (!row->has_value()) return Fail(kErrContactNotFound);

  store::ContactPreferences prefs;
  prefs.user_id = user_id;
  // Must return before decoding: without a preference row the joined tags are NULL, not a JSON
  // list. The caller gets the defaults with user_id filled in.
  if (!(*row)->has_preference) return prefs;
  prefs.starred = (*row)->starred;
  auto tags = DecodeTagList((*row)->tags);
  if (!tags) return Fail(Wrap("解码联系人标签", tags.error()));
  prefs.tags = std::move(*tags);
  return prefs;
}

Status ContactTable::ReplacePeerDevices(const Context& ctx, const ID16& user_id,
                                        std::span<const PeerDevice> devices) {
  static constexpr TxTexts kTexts{"开始替换对端设备事务", "提交对端设备替换", "回滚对端设备替换"};
  return ContactTransaction(db_, ctx, kTexts, [&](SqlConnection& conn) -> Status {
    // Deleting first lets a device that is still present be inserted again under its old ID. If a
    // later insert fails, the rollback restores the deleted rows; an empty list simply leaves the
    // user without devices.
    if (auto st = conn.Exec("DELETE FROM peerDevice WHERE userID = ?", user_id); !st) {
      return Fail(Wrap("删除旧对端设备", st.error()));
    }
    for (const PeerDevice& d : devices) {
      // No conflict clause: a device ID stored under any user fails the whole replacement.
      if (auto st = conn.Exec("INSERT INTO peerDevice (deviceID, userID, cert, platform, spkID, "
                              "spkPub, spkExpiresAt, fetchedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                              d.device_id, d.user_id, d.cert, d.platform, d.spk_id, d.spk_pub,
                              d.spk_expires_at, d.fetched_at);
          !st) {
        return Fail(Wrap("插入对端设备", st.error()));
      }
    }
    return Ok();
  });
}

}  // namespace norvalet::store
