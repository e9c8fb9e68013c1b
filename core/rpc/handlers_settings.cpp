/*
 * Serves the settings requests of the RPC server: it reads and changes the shared account
 * settings, starts a sync, measures disk use and removes attachment files that nothing refers to.
 * RegisterSettingsHandlers binds the methods to one shared SettingsBackend, so session, store,
 * clock and fault hooks are reached only through it. The two storage requests walk a
 * ConfinedFolder; the clean-up hands each entry to a Cleaner, which narrows by name, reference and
 * age and then checks again just before removal. Referenced paths and files on disk meet as keys,
 * which both sides must build with CleanPath and RetainedPathKey.
 */
#include "core/rpc/handlers_settings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/paths/paths.h"
#include "core/rpc/decode.h"
#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;

// Subtracted from the backend's clock once per request; OldFile compares with "<", so a file
// modified exactly an hour earlier still stays.
constexpr auto kCleanupMinimumAge = std::chrono::hours(1);
constexpr std::string_view kNegativeHistoryRange = "朋友圈历史范围不能为负数";

// The decoding record of a settings change (a record of this file, so that decoding finds it).
struct SettingsChange {
  store::AccountSettings s;
};
// A key that is absent from the input leaves its optional empty, and that is how an update tells
// "not mentioned" from false or 0. The names must match those SettingsJson writes, or a client
// could not send back what it read.
void DecodeFields(FieldReader& r, SettingsChange& change) {
  store::AccountSettings& s = change.s;
  r("momentsReminders", s.moments_reminders);
  r("momentsOnlyDirectInteractions", s.moments_only_direct_interactions);
  r("momentsHistoryEpochs", s.moments_history_epochs);
  r("translateReceivedMessages", s.translate_received_messages);
  r("translationLanguage", s.translation_language);
  r("transcribeVoiceMessages", s.transcribe_voice_messages);
  r("voiceRecognitionLanguage", s.voice_recognition_language);
}

// Only the keys that are set; the user interface applies its own defaults to the others.
Json SettingsJson(const store::AccountSettings& s) {
  Json j = Json::object();
  // Tests whether the optional holds a value, not the value itself: a reminder set to false and a
  // history of 0 still appear in the answer.
  auto put = [&j](std::string_view key, const auto& v) {
    if (v) j[std::string(key)] = *v;
  };
  // The order of these calls is the order of the keys in the answer, and the tests compare that
  // text literally.
  put("momentsReminders", s.moments_reminders);
  put("momentsOnlyDirectInteractions", s.moments_only_direct_interactions);
  put("momentsHistoryEpochs", s.moments_history_epochs);
  put("translateReceivedMessages", s.translate_received_messages);
  put("translationLanguage", s.translation_language);
  put("transcribeVoiceMessages", s.transcribe_voice_messages);
  put("voiceRecognitionLanguage", s.voice_recognition_language);
  return j;
}

// The partial settings: under "settings" when the parameters have that key, else the
// parameters themselves.
Result<store::AccountSettings> DecodeSettingsChange(const Params& params) {
  ASSIGN_OR_RETURN(const nlohmann::json* object, detail::ParamsObject(params));
  SettingsChange change;
  if (object != nullptr) {
    // The key's presence decides, not its content. With {"settings": null, "momentsReminders":
    // false} the null is decoded, the outer key is ignored and the change stays empty.
    if (auto it = object->find("settings"); it != object->end()) {
      RETURN_IF_ERROR(Decode(Params(*it), change));
      return change.s;
    }
  }
  RETURN_IF_ERROR(Decode(params, change));
  return change.s;
}

// Shared by "settings.get" and "settings.update", so that an update answers with the stored
// settings as a whole and not with the change it was sent.
Result<Reply> SettingsReply(const Context& ctx, const SettingsBackend& b) {
  auto settings = b.account_settings(ctx);
  if (!settings) return FailTranslated(settings.error());
  return Json{{"settings", SettingsJson(*settings)}};
}

// --- paths -------------------------------------------------------------------------------------

// Lexical clean-up in the manner of every Unix path cleaner: repeated separators and "."
// dropped, ".." taken back where it can be, no trailing separator; "" becomes ".".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The bound is inclusive so that an empty path still makes one pass; the last part sets pos to
  // size + 1, which ends the loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the part before it, unless that is itself a kept "..". "/a//b/./../c/" thus
      // becomes "/a/c", while "../../x" keeps both of its leading steps.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      // Nothing lies above the root, so "/../x" becomes "/x"; a relative path keeps the ".."
      // instead.
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Lower case of every letter, not only the ASCII ones: a key that folds more spares more files.
std::string FoldCase(std::string_view s) {
  // Created once, on first use, and kept for the life of the process. Naming the locale here keeps
  // the folding independent of whatever locale the process runs under. If it can't be created,
  // only ASCII letters are folded.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++i;
      continue;
    }
    // Moves i past the bytes it reads, so this branch has no increment of its own. A byte that is
    // not valid UTF-8 comes out as U+FFFD.
    char32_t cp = NextCodePoint(s, i);
    if (utf8 != static_cast<locale_t>(0)) {
      cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Compares ranges instead of calling isxdigit, which must not be given a negative char, as bytes
// above 0x7F can be.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// rel is the path from the top of blobs, so only top-level folders can match: "ab" and "AB" do,
// "abc" and "files/ab" don't.
bool IsTwoHexFolder(std::string_view rel) {
  return rel.size() == 2 && IsHex(rel[0]) && IsHex(rel[1]);
}


// --- the clean-up ------------------------------------------------------------------------------

// The retained-path keys of the referenced paths; relative ones lie in the blobs folder.
std::set<std::string> RetainedKeys(const std::string& blobs, const std::set<std::string>& paths) {
  std::set<std::string> keys;
  for (const std::string& p : paths) {
    // The path is cleaned before it is folded. With blobs at "/d/blobs", the reference
    // "files\2026-01\A.pdf" gives "/d/blobs/files/2026-01/a.pdf", the same key Consider computes
    // for that file.
    keys.insert(RetainedPathKey(CleanPath(!p.empty() && p.front() == '/' ? p : blobs + "/" + p)));
  }
  return keys;
}

// Walks blobs and removes what the rules leave unprotected. Each instance serves one request.
class Cleaner {
 public:
  // Keeps references to root and backend, so both must outlive the Cleaner; the blobs path is its
  // own copy.
  Cleaner(const paths::ConfinedFolder& root, std::string blobs, const SettingsBackend& backend,
          std::chrono::system_clock::time_point cutoff)
      : root_(root), blobs_(std::move(blobs)), backend_(backend), cutoff_(cutoff) {}

  // Reads the references before the walk begins, so a failed reading ends the request with nothing
  // removed.
  Status Run(const Context& ctx) {
    ASSIGN_OR_RETURN(refs_, backend_.retained_references(ctx));
    retained_ = RetainedKeys(blobs_, refs_.local_paths);
    return root_.Walk(ctx, [&](const paths::WalkEntry& e) { return Visit(ctx, e); });
  }

  const CleanupResult& result() const { return result_; }

 private:
  // The file's blob ID, when its name gives one; none for files in a month folder.
  struct Candidate {
    // Both views point into the walk entry's path, so a Candidate must not be kept beyond the
    // visit that made it.
    std::string_view rel;
    std::string_view parent;  // "" at the top
    std::optional<std::string> blob_id;
  };

  Result<paths::WalkNext> Visit(const Context& ctx, const paths::WalkEntry& e) {
    using paths::EntryKind;
    using paths::WalkNext;
    if (e.path == ".") return WalkNext::kGoOn;
    // A link is passed over before any other rule is tried, so neither it nor its target becomes a
    // candidate.
    if (e.kind == EntryKind::kLink) return WalkNext::kGoOn;
    if (e.kind == EntryKind::kFolder) {
      // Bounds the walk to "files", its month folders and the top-level two-digit folders.
      // Anything else, such as "tmp" or "files/2026-01/sub", is skipped with all it contains.
      const bool descend =
          e.path == "files" || IsNamedMonthFolder(e.path) || IsTwoHexFolder(e.path);
      return descend ? WalkNext::kGoOn : WalkNext::kSkipFolder;
    }
    RETURN_IF_ERROR(Consider(ctx, e));
    return WalkNext::kGoOn;
  }

  // The name rule: which files may be removed at all.
  static std::optional<Candidate> ByName(const paths::WalkEntry& e) {
    // Splits at the last slash: "files/2026-01/a.txt" has the parent "files/2026-01", and a file
    // at the top has an empty one.
    const size_t slash = e.path.rfind('/');
    Candidate c{e.path, slash == std::string_view::npos ? "" : e.path.substr(0, slash), {}};
    // In a month folder any name qualifies. Without a blob ID, only a referenced path or a recent
    // change can spare such a file.
    if (IsNamedMonthFolder(c.parent)) return c;
    // Copies kept directly in "files" carry their own names and are never candidates.
    if (c.parent == "files") return std::nullopt;
    // The ID is what stands before the first dot; without a dot, find returns npos and the whole
    // name is taken.
    std::string id(e.name.substr(0, e.name.find('.')));
    // The references are looked up by exact text, so an upper-case name has to be lowered first or
    // its reference would be missed.
    for (char& ch : id) ch = LowerAscii(ch);
    if (id.size() != 32 || !std::all_of(id.begin(), id.end(), IsHex)) return std::nullopt;
    // Indexing two characters is in range: Visit enters only "files", month folders and two-digit
    // folders, and the first two have been dealt with above. A file whose ID starts with "cd"
    // inside "ab" is left alone.
    if (!c.parent.empty() &&
        (LowerAscii(c.parent[0]) != id[0] || LowerAscii(c.parent[1]) != id[1])) {
      return std::nullopt;
    }
    c.blob_id = std::move(id);
    return c;
  }

  // Either kind of reference is enough to keep the file.
  bool Referenced(const Candidate& c, const store::RetainedReferences& refs,
                  const std::set<std::string>& retained, const std::string& key) const {
    return (c.blob_id && refs.blob_ids.contains(*c.blob_id)) || retained.contains(key);
  }

  // The second reading of the references: only paths that were not there at the first can
  // match now, so only those are keyed again.
  Result<bool> ReferencedNow(const Context& ctx, const Candidate& c, const std::string& key) {
    // Read into a local on purpose. retained_ was built from refs_, and replacing one without the
    // other would hide later paths from the difference below.
    ASSIGN_OR_RETURN(store::RetainedReferences fresh, backend_.retained_references(ctx));
    if (c.blob_id && fresh.blob_ids.contains(*c.blob_id)) return true;
    std::set<std::string> added;
    // Needs both ranges sorted, which std::set provides. Consider has already tested the key
    // against the first paths, so leaving them out loses no match.
    std::set_difference(fresh.local_paths.begin(), fresh.local_paths.end(),
                        refs_.local_paths.begin(), refs_.local_paths.end(),
                        std::inserter(added, added.end()));
    return RetainedKeys(blobs_, added).contains(key);
  }

  // The kind is tested too, because pipes and other special files also reach this point.
  static bool OldFile(const paths::FileInfo& info, std::chrono::system_clock::time_point cutoff) {
    return info.kind == paths::EntryKind::kFile && info.modified < cutoff;
  }

  // A file that is to be kept and a file that has vanished both return Ok, so the walk goes on;
  // any other failure ends it. The cheap tests come first, and the disk and the store are asked
  // again only for files that passed them.
  Status Consider(const Context& ctx, const paths::WalkEntry& e) {
    const std::optional<Candidate> c = ByName(e);
    if (!c) return Ok();
    const std::string key = RetainedPathKey(CleanPath(blobs_ + "/" + std::string(c->rel)));
    if (Referenced(*c, refs_, retained_, key)) return Ok();

    // Kept until the end, where it shows whether the name still belongs to the same file.
    auto first = root_.StatEntry(e);
    if (!first) return paths::IsNotFound(first.error()) ? Ok() : Fail(first.error());
    if (!OldFile(*first, cutoff_)) return Ok();

    if (backend_.before_recheck) backend_.before_recheck(c->rel);
    // Catches a reference stored since the walk began, for instance a favorite added meanwhile.
    ASSIGN_OR_RETURN(bool referenced, ReferencedNow(ctx, *c, key));
    if (referenced) return Ok();

    if (!c->parent.empty()) {
      // The folder must still be the real folder the walk entered, not a link put in its place.
      auto folder = root_.Stat(c->parent);
      if (!folder) return paths::IsNotFound(folder.error()) ? Ok() : Fail(folder.error());
      if (folder->kind != paths::EntryKind::kFolder) return Ok();
    }
    // Looks at the file anew: one that was touched, or replaced by another of the same name and
    // age, stays.
    auto again = root_.Stat(c->rel);
    if (!again) return paths::IsNotFound(again.error()) ? Ok() : Fail(again.error());
    if (!OldFile(*again, cutoff_) || !again->SameFileAs(*first)) return Ok();
    if (Status removed = root_.Remove(c->rel); !removed) {
      return paths::IsNotFound(removed.error()) ? Ok() : Fail(removed.error());
    }
    // Counted only after the removal succeeded, with the size from the latest look.
    result_.removed_bytes += again->size;
    result_.removed_files += 1;
    return Ok();
  }

  const paths::ConfinedFolder& root_;
  const std::string blobs_;
  const SettingsBackend& backend_;
  const std::chrono::system_clock::time_point cutoff_;
  // refs_ and retained_ describe the same first reading and must change together; ReferencedNow
  // relies on it.
  store::RetainedReferences refs_;
  std::set<std::string> retained_;
  CleanupResult result_;
};

}  // namespace

// For comparison only, never for opening a file. Where the file system tells case apart, two files
// can share a key, and a reference to one then spares both.
std::string RetainedPathKey(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return FoldCase(slashed);
}

bool IsNamedMonthFolder(std::string_view rel) {
  constexpr std::string_view kFiles = "files/";
  // Six characters of prefix and seven of month make 13. Testing the length first also turns away
  // anything deeper, such as "files/2026-01/x".
  if (rel.size() != kFiles.size() + 7 || rel.substr(0, kFiles.size()) != kFiles) return false;
  const std::string_view month = rel.substr(kFiles.size());
  for (size_t i = 0; i < month.size(); ++i) {
    // Index 4 must be the dash and the rest digits; the calendar is not consulted, so
    // "files/9999-99" passes.
    const bool ok = i == 4 ? month[i] == '-' : month[i] >= '0' && month[i] <= '9';
    if (!ok) return false;
  }
  return true;
}

Result<StorageUsage> MeasureStorage(const Context& ctx, const fs::path& root,
                                    const paths::FaultHook& faults) {
  ASSIGN_OR_RETURN(paths::ConfinedFolder folder, paths::ConfinedFolder::Open(root));
  if (faults) folder.SetFaultsForTest(faults);
  StorageUsage usage;
  RETURN_IF_ERROR(folder.Walk(ctx, [&](const paths::WalkEntry& e) -> Result<paths::WalkNext> {
    // Neither is counted itself, but the walk still enters a folder to reach the files in it.
    if (e.kind == paths::EntryKind::kFolder || e.kind == paths::EntryKind::kLink) {
      return paths::WalkNext::kGoOn;
    }
    auto info = folder.StatEntry(e);
    // Temporary files of running transfers come and go while the walk runs.
    if (!info) {
      if (paths::IsNotFound(info.error())) return paths::WalkNext::kGoOn;
      return Fail(info.error());
    }
    if (info->kind != paths::EntryKind::kFile) return paths::WalkNext::kGoOn;
    // The slash is part of the test: a file in "blobsish" counts as other. The comparison heeds
    // case, so "NORVALET.DB" does too.
    if (e.path.starts_with("blobs/")) {
      usage.attachment_bytes += info->size;
    } else if (e.path == "norvalet.db" || e.path == "norvalet.db-wal" ||
               e.path == "norvalet.db-shm") {
      usage.database_bytes += info->size;
    } else {
      usage.other_bytes += info->size;
    }
    return paths::WalkNext::kGoOn;
  }));
  return usage;
}

Result<CleanupResult> CleanAttachments(const Context& ctx, const fs::path& blobs,
                                       const SettingsBackend& backend) {
  ASSIGN_OR_RETURN(paths::ConfinedFolder root, paths::ConfinedFolder::Open(blobs));
  if (backend.faults) root.SetFaultsForTest(backend.faults);
  // One cutoff for the whole walk, so a long run judges its last file by the same moment as its
  // first.
  Cleaner cleaner(root, blobs.string(), backend, backend.now() - kCleanupMinimumAge);
  // On failure the counts are dropped with the Cleaner, although files removed before it stay
  // removed.
  RETURN_IF_ERROR(cleaner.Run(ctx));
  return cleaner.result();
}

// The closures hold references to the client and the store, which must outlive every handler using
// this backend. The clock keeps its default and the test seams stay empty.
SettingsBackend SessionSettingsBackend(HostDeps& deps) {
  session::Client& client = deps.client;
  store::Store& st = deps.store;
  SettingsBackend b;
  b.account_settings = [&client](const Context& ctx) {
    return client.account_sync().AccountSettings(ctx);
  };
  b.update_account_settings = [&client](const Context& ctx, const store::AccountSettings& change) {
    return client.account_sync().UpdateAccountSettings(ctx, change);
  };
  b.sync_account_data = [&client](const Context& ctx) {
    return client.account_sync().SyncAccountData(ctx);
  };
  b.retained_references = [&st](const Context& ctx) {
    return st.attachments().RetainedAttachmentReferences(ctx);
  };
  b.data_dir = deps.data_dir;
  return b;
}

void RegisterSettingsHandlers(Server& server, HostDeps& deps) {
  RegisterSettingsHandlers(server, SessionSettingsBackend(deps));
}

void RegisterSettingsHandlers(Server& server, SettingsBackend backend) {
  // One immutable backend shared by the five handlers; it lives as long as any of them.
  auto b = std::make_shared<const SettingsBackend>(std::move(backend));

  server.Handle("settings.get", [b](const Context& ctx, const Params&) -> Result<Reply> {
    return SettingsReply(ctx, *b);
  });
  server.Handle("settings.update", [b](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(store::AccountSettings change, DecodeSettingsChange(params));
    // Comes before the update, so a refused request changes nothing. Zero is allowed.
    if (change.moments_history_epochs && *change.moments_history_epochs < 0) {
      return Fail(BadRequest(std::string(kNegativeHistoryRange)));
    }
    if (Status st = b->update_account_settings(ctx, change); !st) {
      return FailTranslated(st.error());
    }
    return SettingsReply(ctx, *b);
  });
  server.Handle("settings.sync", [b](const Context& ctx, const Params&) -> Result<Reply> {
    auto applied = b->sync_account_data(ctx);
    if (!applied) return FailTranslated(applied.error());
    return Json{{"applied", *applied}};
  });
  server.Handle("settings.storageUsage", [b](const Context& ctx, const Params&) -> Result<Reply> {
    // Made first so that opening the folder works for an account that has no data on disk yet.
    if (Status st = paths::CreatePrivateDirs(b->data_dir); !st) return FailTranslated(st.error());
    auto usage = MeasureStorage(ctx, b->data_dir, b->faults);
    if (!usage) return FailTranslated(usage.error());
    return Json{{"databaseBytes", usage->database_bytes},
                {"attachmentBytes", usage->attachment_bytes},
                {"otherBytes", usage->other_bytes},
                {"total", usage->total()}};
  });
  server.Handle("settings.cleanAttachments",
                [b](const Context& ctx, const Params&) -> Result<Reply> {
                  const fs::path blobs = b->data_dir / "blobs";
                  // A missing folder is made and then found empty, which gives an answer of zeros
                  // instead of an error.
                  if (Status st = paths::CreatePrivateDirs(blobs); !st) {
                    return FailTranslated(st.error());
                  }
                  auto cleaned = CleanAttachments(ctx, blobs, *b);
                  if (!cleaned) return FailTranslated(cleaned.error());
                  return Json{{"removedBytes", cleaned->removed_bytes},
                              {"removedFiles", cleaned->removed_files}};
                });
}

}  // namespace norvalet::rpc
