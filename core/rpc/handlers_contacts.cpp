/*
 * Answers contact requests from the local store and, as a second layer, passes changes on to
 * account sync. RegisterContactHandlers installs the plain handlers; RegisterContactSyncHandlers
 * then looks some of them up and replaces them with wrapped ones, so it has to run second. A
 * wrapped request runs the plain handler, reads the contact back and stages the fields its method
 * changed; if the plain handler fails, nothing is staged. The handlers refer to the store and the
 * client, which must outlive them.
 */
#include "core/rpc/handlers_contacts.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/e2ee/contact_card.h"
#include "core/e2ee/fingerprint.h"
#include "core/rpc/decode.h"
#include "core/rpc/id_params.h"
#include "core/session/account.h"
#include "core/session/client.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

struct NoteParams {
  std::string user_id;
  std::string note;
};
void DecodeFields(FieldReader& r, NoteParams& p) {
  r("userId", p.user_id);
  r("note", p.note);
}

struct DetailsParams {
  std::string user_id;
  std::string note;
  std::vector<std::string> tags;
};
void DecodeFields(FieldReader& r, DetailsParams& p) {
  r("userId", p.user_id);
  r("note", p.note);
  r("tags", p.tags);
}

struct StarParams {
  std::string user_id;
  bool starred = false;
};
void DecodeFields(FieldReader& r, StarParams& p) {
  r("userId", p.user_id);
  r("starred", p.starred);
}

struct CardParams {
  std::string user_id;
  std::string card;
};
void DecodeFields(FieldReader& r, CardParams& p) {
  r("userId", p.user_id);
  r("card", p.card);
}

// What any of the four synced methods may carry.
struct ContactSyncParams {
  std::string user_id;
  std::string note;
  std::vector<std::string> tags;
  bool starred = false;
};
// A field the request leaves out keeps its default and cannot be told from one given with that
// value. Each method's field function must therefore copy just the fields that belong to its
// method: a setStarred request leaves note empty, and staging that would clear the note on the
// other devices.
void DecodeFields(FieldReader& r, ContactSyncParams& p) {
  r("userId", p.user_id);
  r("note", p.note);
  r("tags", p.tags);
  r("starred", p.starred);
}

// Checks the form of the id alone; whether such a contact exists is left to the caller or the
// store.
Result<ID16> ParseUser(const Params& params) {
  UserIDParams p;
  RETURN_IF_ERROR(Decode(params, p));
  return ParseID(p.user_id, "userId");
}

// Builds the contact object for contact.list and contact.get. The keys note and tags are left out
// when there is nothing to show, while starred, verified, identityChanged and pinnedAt are present
// each time. It reads the preferences separately, so a list costs one such read per contact.
Json ContactDTO(const Context& ctx, store::Store& st, const store::Contact& contact) {
  Json j = {{"userId", Hex(contact.user_id)}, {"username", contact.username}};
  if (contact.note && !contact.note->empty()) j["note"] = *contact.note;
  // A contact whose preferences cannot be read is still listed, unstarred and untagged.
  auto prefs = st.contacts().ContactPreferences(ctx, contact.user_id);
  j["starred"] = prefs && prefs->starred;
  if (prefs && !prefs->tags.empty()) j["tags"] = prefs->tags;
  j["verified"] = contact.verified;
  // The stored value is optional; clients learn whether it is set, not what it holds.
  j["identityChanged"] = contact.identity_changed_at.has_value();
  j["pinnedAt"] = contact.pinned_at;
  return j;
}

// Separates two failures: a store that could not be read gives its translated error, and a read
// that found no contact gives not found. On success the caller owns the returned record.
Result<store::Contact> RequireContact(const Context& ctx, store::Store& st, const ID16& user) {
  auto contact = st.contacts().Contact(ctx, user);
  if (!contact) return FailTranslated(contact.error());
  if (!*contact) return Fail(NotFound("联系人不存在"));
  return std::move(**contact);
}

// The tags as the store keeps them: trimmed, empty ones and later repeats dropped, order kept.
std::vector<std::string> CleanTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  // The transparent comparison lets a string_view be looked up without building a string first.
  std::set<std::string, std::less<>> seen;
  for (const std::string& tag : tags) {
    // Trimming comes before the comparison, so " a ", "", "b", "a" become "a", "b". Tags that
    // differ in case are both kept. The view points into the caller's list, hence the copies made
    // below.
    std::string_view t = TrimSpace(tag);
    if (t.empty() || seen.contains(t)) continue;
    seen.emplace(t);
    out.emplace_back(t);
  }
  return out;
}

// The fields of a contact record that a synced method changed.
using ContactSyncField = void (*)(const ContactSyncParams& p, const store::Contact& stored,
                                  store::SyncPayload& change);

// Wraps a plain handler so that its change is also staged for the account's other devices. The
// same parameters are decoded a second time, because the plain handler hands back a reply and not
// what it parsed.
Handler ContactSyncWrapper(Handler wrapped, store::Store& st, ContactSyncField field,
                           SyncStager stage) {
  return [wrapped = std::move(wrapped), &st, field, stage = std::move(stage)](
             const Context& ctx, const Params& params) -> Result<Reply> {
    // Runs first, so a refused or failed change leaves here with nothing staged. The reply is held
    // back until staging has worked; a staging error is answered in its place.
    ASSIGN_OR_RETURN(Reply reply, wrapped(ctx, params));
    ContactSyncParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
    // Read back after the change: markVerified stages what is stored now.
    ASSIGN_OR_RETURN(store::Contact stored, RequireContact(ctx, st, user));
    store::SyncPayload change;
    field(p, stored, change);
    if (Status staged = stage(ctx, store::SyncDomain::kContact, user, change); !staged) {
      return FailTranslated(staged.error());
    }
    return reply;
  };
}

}  // namespace

void RegisterContactHandlers(Server& server, HostDeps& deps) {
  store::Store& st = deps.store;
  session::Client& c = deps.client;

  server.Handle("contact.list", [&st](const Context& ctx, const Params&) -> Result<Reply> {
    auto contacts = st.contacts().Contacts(ctx);
    if (!contacts) return FailTranslated(contacts.error());
    Json list = Json::array();
    for (const store::Contact& contact : *contacts) list.push_back(ContactDTO(ctx, st, contact));
    return Json{{"contacts", std::move(list)}};
  });
  server.Handle(
      "contact.preferences", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        ASSIGN_OR_RETURN(ID16 user, ParseUser(params));
        auto prefs = st.contacts().ContactPreferences(ctx, user);
        if (!prefs) {
          // ContactPreferences reports an unknown contact as an error, unlike Contact, which
          // yields an empty optional. It is mapped here so that both lead to the same answer.
          if (prefs.error().Is(store::kErrContactNotFound)) {
            return Fail(NotFound("联系人不存在"));
          }
          return FailTranslated(prefs.error());
        }
        // Tags are listed here even when there are none, whereas the contact object leaves the key
        // out.
        return Json{{"userId", Hex(user)}, {"starred", prefs->starred}, {"tags", prefs->tags}};
      });
  server.Handle("contact.get", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 user, ParseUser(params));
    ASSIGN_OR_RETURN(store::Contact contact, RequireContact(ctx, st, user));
    return ContactDTO(ctx, st, contact);
  });
  server.Handle("contact.setNote",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  NoteParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
                  // An empty note is handed over as no note at all, so clearing goes through the
                  // same method as setting.
                  const std::optional<std::string> note =
                      p.note.empty() ? std::nullopt : std::optional<std::string>(p.note);
                  return OkOrTranslated(st.contacts().SetContactNote(ctx, user, note));
                });
  server.Handle(
      "contact.setDetails", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        DetailsParams p;
        RETURN_IF_ERROR(Decode(params, p));
        ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
        // Note and tags go to the store as given. The sync wrapper for this method cleans its own
        // copy of them.
        return OkOrTranslated(st.contacts().SaveContactDetails(ctx, user, p.note, p.tags));
      });
  server.Handle("contact.setStarred",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  StarParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
                  return OkOrTranslated(st.contacts().SetContactStarred(ctx, user, p.starred));
                });
  server.Handle(
      "contact.markVerified", [&st, &c](const Context& ctx, const Params& params) -> Result<Reply> {
        ASSIGN_OR_RETURN(ID16 user, ParseUser(params));
        // The time comes from the session's clock, not straight from the system.
        return OkOrTranslated(st.contacts().MarkVerified(ctx, user, c.clock().NowUnixMillis()));
      });
  server.Handle("contact.ackIdentityChange",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  ASSIGN_OR_RETURN(ID16 user, ParseUser(params));
                  return OkOrTranslated(st.contacts().AcknowledgeIdentityChange(ctx, user));
                });
  server.Handle(
      "contact.safetyNumber", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        ASSIGN_OR_RETURN(ID16 user, ParseUser(params));
        ASSIGN_OR_RETURN(store::Contact contact, RequireContact(ctx, st, user));
        auto account = st.account().Account(ctx);
        // A failed read and a missing account get the same answer. The check is that this device
        // is registered; the account's own data does not enter the number, which is made from the
        // contact's two keys and user id.
        if (!account || !*account) {
          return Fail(RpcError{std::string(kCodeNoIdentity), "本机尚未注册"});
        }
        // A pinned key of another length is a damaged record: a number made from a
        // padded or cut key would look valid and match nobody's.
        Key32 sig{};
        Key32 dh{};
        if (!CopyFixed(contact.ik_sig_pub, sig) || !CopyFixed(contact.ik_dh_pub, dh)) {
          return Fail(Internal(
              fmt::format("联系人身份公钥长度异常：签名公钥 {} 字节，协商公钥 {} 字节，应各为 32",
                          contact.ik_sig_pub.size(), contact.ik_dh_pub.size())));
        }
        // The number is given for unverified contacts too, with both flags beside it.
        return Json{{"peerFingerprint", e2ee::Fingerprint(sig, dh, contact.user_id)},
                    {"verified", contact.verified},
                    {"identityChanged", contact.identity_changed_at.has_value()}};
      });
  // Works in two directions: a non-empty card is read and answered with its user id, and otherwise
  // userId is turned into a card. If both are given, the card wins and userId is not looked at.
  // The store is not asked, so the user need not be a contact.
  server.Handle("contact.card", [](const Context&, const Params& params) -> Result<Reply> {
    CardParams p;
    RETURN_IF_ERROR(Decode(params, p));
    if (!p.card.empty()) {
      auto user = e2ee::ParseContactCard(p.card);
      if (!user) return Fail(BadRequest(user.error().Text()));
      return Json{{"userId", Hex(*user)}};
    }
    ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
    return Json{{"card", e2ee::EncodeContactCard(user)}};
  });
}

// Replaces handlers already in the server, so RegisterContactHandlers must have run on the same
// server before. Four methods get the staging wrapper, and ackIdentityChange gets a plain
// notification.
void RegisterContactSyncHandlers(Server& server, HostDeps& deps, SyncStager stage) {
  struct Wrapped {
    const char* method;
    ContactSyncField field;
  };
  // Pairs each method with the function that picks its fields. The lambdas capture nothing, which
  // is what lets them convert to the plain function pointer type.
  const Wrapped wrapped[] = {
      // The note as given, also when empty: an empty note clears it on the other devices.
      {"contact.setNote", [](const ContactSyncParams& p, const store::Contact&,
                             store::SyncPayload& c) { c.note = p.note; }},
      {"contact.setDetails",
       [](const ContactSyncParams& p, const store::Contact&, store::SyncPayload& c) {
         // Cleaned in the way the store does it, so that the other devices receive what is kept
         // here. The note of setNote, by contrast, is staged untrimmed.
         c.note = std::string(TrimSpace(p.note));
         c.tags = CleanTags(p.tags);
       }},
      {"contact.setStarred", [](const ContactSyncParams& p, const store::Contact&,
                                store::SyncPayload& c) { c.starred = p.starred; }},
      {"contact.markVerified",
       [](const ContactSyncParams&, const store::Contact& stored, store::SyncPayload& c) {
         // Taken from the record read back, since the request names just the user and the time of
         // verification is set by the plain handler.
         c.verified = stored.verified;
         c.verified_at = stored.verified_at;
       }},
  };
  // Fetches the handler to be wrapped. With none registered there is nothing to wrap, and the
  // process ends with a log entry naming the method.
  auto require = [&server](const char* method) {
    std::optional<Handler> plain = server.Lookup(method);
    if (!plain) {
      log::Error("rpc: 请先注册联系人处理器再接入账号同步", {{"method", method}});
      std::abort();
    }
    return std::move(*plain);
  };
  for (const Wrapped& w : wrapped) {
    // The lookup is done while the arguments are built, so it still finds the plain handler. stage
    // is copied on each pass; moving it would take it away from the wrappers made later.
    server.Replace(w.method, ContactSyncWrapper(require(w.method), deps.store, w.field, stage));
  }

  session::Client& c = deps.client;
  // Stages nothing for the other devices. After a successful acknowledgement it tells the client
  // that "contact" changed; a failed one returns before that.
  server.Replace("contact.ackIdentityChange",
                 [plain = require("contact.ackIdentityChange"), &c](
                     const Context& ctx, const Params& params) -> Result<Reply> {
                   ASSIGN_OR_RETURN(Reply reply, plain(ctx, params));
                   c.NotifyChanged("contact");
                   return reply;
                 });
}

}  // namespace norvalet::rpc
