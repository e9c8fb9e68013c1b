/*
 * Checks the settings requests from the call to the exact answer, mostly over FakeAccount, which
 * stands in for the session, and a real temporary folder on disk. The fixture registers the
 * handlers on first use, so a test sets the backend's seams before its first call. Files are made
 * with chosen ages, and fault hooks or a step before the recheck imitate failures and changes in
 * mid-walk. The last tests repeat the main paths over a real client and store.
 */
#include "core/rpc/handlers_settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/session/favorites.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "testing/support/temp_dir.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using session::testing::TestContext;
using WallClock = std::chrono::system_clock;

// A file of size bytes, last modified age ago.
void MakeFile(const fs::path& p, size_t size, std::chrono::seconds age) {
  // Creates the parent folders too, so a test can name a deep path directly.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(size, 'x');
  const auto when = WallClock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // Set after writing, since the write itself would move the modification time to now. Access and
  // modification time get the same value.
  struct timespec times[2];
  // utimensat takes whole seconds and the rest apart: 1,500,000,000 ns becomes 1 s and 500,000,000
  // ns.
  times[0].tv_sec = times[1].tv_sec = ns.count() / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns.count() % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// One age on each side of the clean-up's one-hour limit, each half an hour or more away from it,
// so a slow test run doesn't tip a file over.
constexpr std::chrono::seconds kOld = std::chrono::hours(2);
constexpr std::chrono::seconds kFresh = std::chrono::minutes(30);

// A blob ID of 32 hex digits that begins with prefix.
std::string BlobId(std::string_view prefix, int n) {
  // A two-character prefix and 30 padded digits give exactly 32: "ab" and 6 make "ab", 29 zeros
  // and "6". A longer prefix would push the last digits of n out, so distinct numbers make
  // distinct IDs only while the prefix stays short.
  std::string id = std::string(prefix) + fmt::format("{:030x}", n);
  return id.substr(0, 32);
}

// The settings, references and folder of one account, answered the way the session would.
class FakeAccount {
 public:
  // The closures capture this, so the account must outlive each backend it hands out. State set on
  // the account afterwards is still seen, because it is read at call time.
  SettingsBackend Backend() {
    SettingsBackend b;
    b.account_settings = [this](const Context&) -> Result<store::AccountSettings> {
      std::lock_guard lock(mu_);
      if (fail_) return Fail(*fail_);
      return settings_;
    };
    b.update_account_settings = [this](const Context&, const store::AccountSettings& c) -> Status {
      std::lock_guard lock(mu_);
      // Checked before the change is recorded, so a failing update leaves both changes_ and
      // settings_ as they were.
      if (fail_) return Fail(*fail_);
      changes_.push_back(c);
      // Merges only the fields that are set, which is what makes a partial change keep the other
      // settings.
      auto take = [](auto& into, const auto& from) {
        if (from) into = from;
      };
      take(settings_.moments_reminders, c.moments_reminders);
      take(settings_.moments_only_direct_interactions, c.moments_only_direct_interactions);
      take(settings_.moments_history_epochs, c.moments_history_epochs);
      take(settings_.translate_received_messages, c.translate_received_messages);
      take(settings_.translation_language, c.translation_language);
      take(settings_.transcribe_voice_messages, c.transcribe_voice_messages);
      take(settings_.voice_recognition_language, c.voice_recognition_language);
      return Ok();
    };
    b.sync_account_data = [this](const Context&) -> Result<int64_t> {
      std::lock_guard lock(mu_);
      if (fail_) return Fail(*fail_);
      return applied_;
    };
    b.retained_references = [this](const Context&) -> Result<store::RetainedReferences> {
      std::lock_guard lock(mu_);
      // Counts failed readings as well, since it comes before the failure test.
      ++reference_reads_;
      if (fail_refs_) return Fail(*fail_refs_);
      return refs_;
    };
    b.data_dir = dir_.path();
    return b;
  }

  // Not recursive. The before_recheck step of a test may take it because the clean-up runs that
  // step between two readings, when no closure holds the lock.
  std::mutex mu_;
  store::AccountSettings settings_;
  // The changes as they arrived, before merging, so a test can see exactly what the handler
  // decoded.
  std::vector<store::AccountSettings> changes_;
  int64_t applied_ = 0;
  // Makes the settings and sync closures fail; the references have a switch of their own, so a
  // clean-up can fail independently.
  std::optional<Error> fail_;
  std::optional<Error> fail_refs_;
  store::RetainedReferences refs_;
  int reference_reads_ = 0;
  testsupport::TempDir dir_{"settings-test"};
};

class SettingsHandlersTest : public ::testing::Test {
 protected:
  // Registers the handlers over the fake; tests adjust backend_ first when they need a seam.
  Server& Handlers() {
    // The backend is copied at registration, so altering backend_ after the first call has no
    // effect. The flag keeps later calls from registering again.
    if (!registered_) {
      RegisterSettingsHandlers(server_, backend_);
      registered_ = true;
    }
    return server_;
  }
  // Gives the answer parsed; tests that care about key order or exact text use CallSync directly.
  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt,
                                     const Context& ctx = TestContext()) {
    // No value and a JSON null are different requests: the first sends no parameters at all, the
    // second sends null, and "settings.update" refuses only the first.
    auto out = Handlers().CallSync(ctx, method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    return out->empty() ? Json::object() : Json::parse(*out);
  }
  fs::path Blobs() const { return account_.dir_.path() / "blobs"; }

  // Must stay above backend_, whose initializer calls into it; members are initialized in the
  // order of declaration.
  FakeAccount account_;
  SettingsBackend backend_ = account_.Backend();
  Server server_{[](std::string_view) -> Status { return Ok(); }};
  bool registered_ = false;
};

// Compares the raw text, which pins the order of the keys as well as the absence of unset ones.
TEST_F(SettingsHandlersTest, GetAnswersOnlyTheSettingsThatAreSet) {
  auto empty = Handlers().CallSync(TestContext(), "settings.get", Params());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"settings":{}})");

  account_.settings_.voice_recognition_language = "zh";
  account_.settings_.moments_reminders = true;
  // A zero that was set must show up, unlike a field that was never set.
  account_.settings_.moments_history_epochs = 0;
  // A JSON null as parameters does no harm here, since this handler ignores them.
  auto some = Handlers().CallSync(TestContext(), "settings.get", Params(Json(nullptr)));
  ASSERT_TRUE(some);
  EXPECT_EQ(*some,
            R"({"settings":{"momentsReminders":true,"momentsHistoryEpochs":0,)"
            R"("voiceRecognitionLanguage":"zh"}})");
}

// Each case states either the change that must reach the backend or the refusal that must come
// before it.
TEST_F(SettingsHandlersTest, UpdateTakesTheChangeWithOrWithoutItsWrapper) {
  store::AccountSettings reminders_off;
  reminders_off.moments_reminders = false;
  store::AccountSettings epochs_zero;
  epochs_zero.moments_history_epochs = 0;
  store::AccountSettings languages;
  languages.translation_language = "en";
  languages.transcribe_voice_messages = true;
  struct Case {
    std::string name;
    std::optional<Json> params;
    std::optional<store::AccountSettings> change;  // none: refused before any change
    std::string code;
    std::string msg_prefix;
  };
  // The less obvious cases: keys match in any letter case; a null wrapper wins over the key beside
  // it and gives an empty change; a null request is an empty change too, while missing parameters
  // are refused. The range check applies inside the wrapper as outside it.
  const std::vector<Case> cases = {
      {"wrapped", Json{{"settings", {{"momentsReminders", false}}}}, reminders_off, "", ""},
      {"bare", Json{{"momentsReminders", false}}, reminders_off, "", ""},
      {"key case", Json{{"MOMENTSREMINDERS", false}}, reminders_off, "", ""},
      {"zero epochs", Json{{"momentsHistoryEpochs", 0}}, epochs_zero, "", ""},
      {"two fields", Json{{"settings", {{"translationLanguage", "en"},
                                        {"transcribeVoiceMessages", true}}}},
       languages, "", ""},
      {"wrapper null", Json{{"settings", nullptr}, {"momentsReminders", false}},
       store::AccountSettings{}, "", ""},
      {"null", Json(nullptr), store::AccountSettings{}, "", ""},
      {"no parameters", std::nullopt, std::nullopt, "bad_request", "缺少参数"},
      {"negative", Json{{"momentsHistoryEpochs", -1}}, std::nullopt, "bad_request",
       "朋友圈历史范围不能为负数"},
      {"negative wrapped", Json{{"settings", {{"momentsHistoryEpochs", -1}}}}, std::nullopt,
       "bad_request", "朋友圈历史范围不能为负数"},
      {"wrong type", Json{{"momentsReminders", "no"}}, std::nullopt, "bad_request",
       "参数解析失败: "},
      {"fraction", Json{{"momentsHistoryEpochs", 1.5}}, std::nullopt, "bad_request",
       "参数解析失败: "},
      {"array", Json::array(), std::nullopt, "bad_request", "参数解析失败: "},
      {"wrapper not an object", Json{{"settings", 3}}, std::nullopt, "bad_request",
       "参数解析失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are reset for each case, so that one change is expected each time and no setting
    // carries over.
    account_.changes_.clear();
    account_.settings_ = {};
    auto got = Call("settings.update", c.params);
    if (!c.change) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      // Only the beginning is compared, since a decoding error goes on with details.
      EXPECT_TRUE(got.error().msg.starts_with(c.msg_prefix)) << got.error().msg;
      // A refusal must not have touched the account.
      EXPECT_TRUE(account_.changes_.empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(account_.changes_.size(), 1u);
    EXPECT_EQ(account_.changes_[0], *c.change);
    // The answer is read back after the change.
    auto read = Call("settings.get");
    ASSERT_TRUE(read);
    // A fresh reading must give the same answer as the update did.
    EXPECT_EQ(*got, *read);
  }
}

// A locked store has to reach the caller as "no_identity" from each method tried here.
TEST_F(SettingsHandlersTest, FailuresOfTheSessionAreTranslated) {
  account_.fail_ = Error(store::kErrLocked);
  // Needed besides fail_, because the clean-up asks only for the references and would otherwise
  // succeed.
  account_.fail_refs_ = Error(store::kErrLocked);
  for (const char* method : {"settings.get", "settings.sync", "settings.cleanAttachments"}) {
    SCOPED_TRACE(method);
    auto got = Call(method);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "no_identity");
  }
  auto update = Call("settings.update", Json{{"momentsReminders", true}});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().code, "no_identity");

  // An error without a code of its own becomes "internal", with the wrapping text and the cause
  // joined by a colon.
  account_.fail_ = Wrap("同步推送失败", Error("rejected"));
  auto sync = Call("settings.sync");
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().code, "internal");
  EXPECT_EQ(sync.error().msg, "同步推送失败: rejected");

  account_.fail_.reset();
  account_.applied_ = 7;
  auto applied = Handlers().CallSync(TestContext(), "settings.sync", Params());
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, R"({"applied":7})");
}

// --- storage usage -------------------------------------------------------------------------

TEST_F(SettingsHandlersTest, StorageUsageClassifiesRegularFilesByTheirPath) {
  // The sizes are chosen so that a file in the wrong class shows in the digits. Database: 1000 +
  // 200 + 30 = 1230. Attachments: 50000 + 6000 + 700 = 56700. Other: 4 + 80 + 9 + 1 = 94.
  const fs::path root = account_.dir_.path();
  testsupport::TempDir outside("settings-outside");
  MakeFile(root / "norvalet.db", 1000, kOld);
  MakeFile(root / "norvalet.db-wal", 200, kOld);
  MakeFile(root / "norvalet.db-shm", 30, kOld);
  MakeFile(root / "NORVALET.DB", 4, kOld);             // another file, by its case
  MakeFile(root / "blobs" / "files" / "2026-01" / "a.pdf", 50000, kOld);
  MakeFile(root / "blobs" / BlobId("ab", 1), 6000, kOld);
  MakeFile(root / "blobs" / "ab" / BlobId("ab", 2), 700, kOld);
  MakeFile(root / "keys" / "identity", 80, kOld);
  MakeFile(root / "cache" / "norvalet-attachment-1", 9, kOld);
  // Shares its first letters with "blobs" but lies in another folder, so it must count as other.
  MakeFile(root / "blobsish" / "x", 1, kOld);
  // A mebibyte reachable only through the two links below; following either would show at once in
  // the total.
  MakeFile(outside / "big", 1 << 20, kOld);
  fs::create_symlink(outside / "big", root / "blobs" / "linked");
  fs::create_directory_symlink(outside.path(), root / "profiles");
  // A pipe is neither folder nor link, so it gets as far as the check for regular files and must
  // be dropped there.
  ASSERT_EQ(::mkfifo((root / "cache" / "pipe").c_str(), 0600), 0);

  auto got = Handlers().CallSync(TestContext(), "settings.storageUsage", Params());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got,
            R"({"databaseBytes":1230,"attachmentBytes":56700,"otherBytes":94,"total":58024})");
}

// A file or folder that disappears during the walk is left out of the sum, while any other error
// ends the request.
TEST_F(SettingsHandlersTest, StorageWalksSkipWhatVanishesAndStopAtOtherFailures) {
  const fs::path root = account_.dir_.path();
  MakeFile(root / "norvalet.db", 10, kOld);
  MakeFile(root / "cache" / "gone.part", 5, kOld);
  MakeFile(root / "keys" / "k", 3, kOld);
  struct Case {
    std::string name;
    paths::FsOp op;
    std::string rel;
    int err;
    std::optional<int64_t> other;  // none: the request fails
  };
  // Undisturbed, the other files come to 5 + 3 = 8 bytes. Losing "gone.part" leaves 3, losing the
  // folder "keys" leaves 5.
  const Case cases[] = {
      {"file gone before its information was read", paths::FsOp::kStat, "cache/gone.part",
       ENOENT, 3},
      {"folder gone before it was listed", paths::FsOp::kOpen, "keys", ENOENT, 5},
      {"unreadable file", paths::FsOp::kStat, "cache/gone.part", EIO, std::nullopt},
      {"unreadable folder", paths::FsOp::kList, "keys", EACCES, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns the chosen errno for one operation on one path and 0, meaning no fault, for the
    // rest.
    auto usage = MeasureStorage(TestContext(), root, [&](paths::FsOp op, std::string_view rel) {
      return op == c.op && rel == c.rel ? c.err : 0;
    });
    if (!c.other) {
      ASSERT_FALSE(usage);
      EXPECT_EQ(paths::ErrnoOf(usage.error()), c.err);
      continue;
    }
    ASSERT_TRUE(usage) << usage.error().Text();
    // The database file is untouched in each case, which shows that the walk carried on past the
    // gap.
    EXPECT_EQ(usage->database_bytes, 10);
    EXPECT_EQ(usage->other_bytes, *c.other);
  }

  // The context is canceled before the call, so the request has to fail instead of returning a
  // partial sum.
  auto [ctx, cancel] = WithCancel(TestContext());
  cancel();
  auto canceled = Call("settings.storageUsage", std::nullopt, ctx);
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().code, "internal");
}

// --- clean-up -------------------------------------------------------------------------------

TEST_F(SettingsHandlersTest, CleanupRemovesOnlyOldUnreferencedBlobFiles) {
  // One table covers the name, folder, age and reference rules. A kept file is given 12 bytes and
  // each removed one a size of its own, so a wrong total hints at the file behind it.
  testsupport::TempDir outside("settings-outside");
  const fs::path blobs = Blobs();
  struct File {
    std::string rel;
    size_t size;
    std::chrono::seconds age;
    bool removed;
  };
  // The first is kept through its blob ID, the second only through its path.
  const std::string referenced_id = BlobId("0c", 3);
  const std::string path_ref_id = BlobId("0d", 4);
  const std::vector<File> files = {
      {BlobId("01", 1) + ".jpg", 11, kOld, true},
      {BlobId("02", 2) + ".jpg", 12, kFresh, false},
      {referenced_id + ".jpg", 12, kOld, false},
      {path_ref_id + ".jpg", 12, kOld, false},                   // path in other case
      {BlobId("0E", 5), 12, kOld, true},                         // upper-case name, no extension
      {"ab/" + BlobId("ab", 6) + ".bin", 13, kOld, true},
      {"AB/" + BlobId("ab", 7), 17, kOld, true},                 // folder matched in either case
      {"ab/" + BlobId("cd", 8), 12, kOld, false},                // folder and ID disagree
      {"abc/" + BlobId("ab", 9), 12, kOld, false},               // not a two-digit folder
      {"tmp/" + BlobId("aa", 10), 12, kOld, false},
      {"files/2026-01/old.txt", 19, kOld, true},                 // by path only
      {"files/2026-01/new.txt", 12, kFresh, false},
      {"files/2026-01/Kept Report.PDF", 12, kOld, false},        // path with "\" and other case
      {"files/9999-99/any", 23, kOld, true},                     // digits, not a real month
      {"files/2026_01/" + BlobId("aa", 11), 12, kOld, false},
      {"files/2026-1/" + BlobId("aa", 12), 12, kOld, false},
      {"files/other/" + BlobId("aa", 13), 12, kOld, false},
      {"files/" + BlobId("aa", 14) + ".jpg", 12, kOld, false},   // directly in files
      {"fav-" + BlobId("aa", 15) + ".jpg", 12, kOld, false},
      {BlobId("aa", 16).substr(0, 31) + ".jpg", 12, kOld, false},
      {BlobId("aa", 17) + "0.jpg", 12, kOld, false},
      {"zz" + BlobId("aa", 18).substr(2) + ".jpg", 12, kOld, false},
  };
  // Everything lies on disk before the request, so a single walk has to sort it all.
  for (const File& f : files) MakeFile(blobs / f.rel, f.size, f.age);
  // Links are never followed or removed, wherever they point.
  MakeFile(outside / (BlobId("0f", 19) + ".jpg"), 12, kOld);
  // Its name and the link "cd" agree, so it would qualify for removal if the walk entered the
  // linked folder.
  MakeFile(outside / BlobId("cd", 20), 12, kOld);
  fs::create_symlink(outside / (BlobId("0f", 19) + ".jpg"), blobs / (BlobId("0f", 19) + ".jpg"));
  fs::create_directory_symlink(outside.path(), blobs / "cd");

  account_.refs_.blob_ids = {referenced_id};
  // Three forms: an absolute path that differs from the file in the case of its extension, a
  // relative one with backslashes and lower case, and one outside blobs that matches nothing.
  account_.refs_.local_paths = {(blobs / (path_ref_id + ".JPG")).string(),
                                "files\\2026-01\\kept report.pdf",
                                "/somewhere/else.txt"};

  auto got = Handlers().CallSync(TestContext(), "settings.cleanAttachments", Params());
  ASSERT_TRUE(got) << got.error().Text();
  // 11 + 12 + 13 + 17 + 19 + 23 = 95 bytes in six files.
  EXPECT_EQ(*got, R"({"removedBytes":95,"removedFiles":6})");
  for (const File& f : files) {
    SCOPED_TRACE(f.rel);
    EXPECT_EQ(fs::exists(blobs / f.rel), !f.removed);
  }
  EXPECT_TRUE(fs::is_symlink(blobs / (BlobId("0f", 19) + ".jpg")));
  // The targets must survive as well as the link itself.
  EXPECT_TRUE(fs::exists(outside / (BlobId("0f", 19) + ".jpg")));
  EXPECT_TRUE(fs::exists(outside / BlobId("cd", 20)));
  // One reading at the start and one for each of the six candidates that got that far.
  EXPECT_EQ(account_.reference_reads_, 1 + 6);
}

// Six files pass the first checks, and five of them are changed in the gap before the recheck.
// Only the untouched one may be removed.
TEST_F(SettingsHandlersTest, CleanupRechecksEachCandidateJustBeforeRemovingIt) {
  testsupport::TempDir outside("settings-outside");
  const fs::path blobs = Blobs();
  const std::string referenced_late = BlobId("11", 1);
  const std::string path_late = BlobId("12", 2);
  const std::string vanishes = BlobId("13", 3);
  const std::string replaced = BlobId("14", 4);
  const std::string folder_swapped = BlobId("ef", 5);
  const std::string plain = BlobId("15", 6);
  for (const std::string& id : {referenced_late, path_late, vanishes, replaced, plain}) {
    MakeFile(blobs / id, 10, kOld);
  }
  // The same name exists in the real folder and in the outside one, so a removal through the
  // swapped folder would hit a file that is really there.
  MakeFile(blobs / "ef" / folder_swapped, 10, kOld);
  MakeFile(outside / folder_swapped, 10, kOld);

  // Runs in the middle of the request, after a candidate's first look and before the references
  // are read again.
  backend_.before_recheck = [&](std::string_view rel) {
    std::lock_guard lock(account_.mu_);
    if (rel == referenced_late) account_.refs_.blob_ids.insert(referenced_late);
    // Stored as a bare name, which also tests that a late relative path is placed in the blobs
    // folder before it is compared.
    if (rel == path_late) account_.refs_.local_paths.insert(path_late);
    // The later look finds nothing, which counts as neither a failure nor a removal.
    if (rel == vanishes) fs::remove(blobs / vanishes);
    if (rel == replaced) {
      // Same name and age, another file: made before the old one goes, so it cannot take
      // over the old one's inode number.
      MakeFile(blobs / (replaced + ".new"), 10, kOld);
      // Puts the new file in place of the old in one step, so the name exists throughout and only
      // the file's identity tells them apart.
      fs::rename(blobs / (replaced + ".new"), blobs / replaced);
    }
    if (rel == "ef/" + folder_swapped) {
      // The folder moves away and a link takes its name. The path still leads to an old file with
      // a fitting name, so only the check of the parent folder can stop the removal.
      fs::rename(blobs / "ef", account_.dir_.path() / "ef-moved");
      fs::create_directory_symlink(outside.path(), blobs / "ef");
    }
  };
  auto got = Handlers().CallSync(TestContext(), "settings.cleanAttachments", Params());
  ASSERT_TRUE(got) << got.error().Text();
  // The ten bytes of the plain file alone; the vanished one is not claimed.
  EXPECT_EQ(*got, R"({"removedBytes":10,"removedFiles":1})");
  EXPECT_FALSE(fs::exists(blobs / plain));
  for (const std::string& id : {referenced_late, path_late, replaced}) {
    EXPECT_TRUE(fs::exists(blobs / id)) << id;
  }
  EXPECT_TRUE(fs::exists(outside / folder_swapped));
  // The original survives in its moved folder too.
  EXPECT_TRUE(fs::exists(account_.dir_.path() / "ef-moved" / folder_swapped));
}

// Three files of 10 bytes, all removable. If one vanishes, the other two still go, giving 20 bytes
// in two files; any other error ends the request.
TEST_F(SettingsHandlersTest, CleanupFailuresEndTheWalkButVanishedFilesDoNot) {
  const fs::path blobs = Blobs();
  const std::string first = BlobId("01", 1);
  const std::string second = BlobId("02", 2);
  MakeFile(blobs / first, 10, kOld);
  MakeFile(blobs / "files" / "2026-01" / "x.txt", 10, kOld);
  MakeFile(blobs / second, 10, kOld);
  struct Case {
    std::string name;
    paths::FsOp op;
    std::string rel;
    int err;
    std::string want;  // the answer, or empty for a failure with err
  };
  // ENOENT is tried at three places: reading a file's information, removing it and opening its
  // folder. The remaining errors must come back unchanged, at the top level as well as below it.
  const Case cases[] = {
      {"gone before its information was read", paths::FsOp::kStat, first, ENOENT,
       R"({"removedBytes":20,"removedFiles":2})"},
      {"gone before its removal", paths::FsOp::kRemove, first, ENOENT,
       R"({"removedBytes":20,"removedFiles":2})"},
      {"month folder gone before it was listed", paths::FsOp::kOpen, "files/2026-01", ENOENT,
       R"({"removedBytes":20,"removedFiles":2})"},
      {"unreadable file", paths::FsOp::kStat, first, EIO, ""},
      {"unremovable file", paths::FsOp::kRemove, second, EBUSY, ""},
      {"unreadable folder", paths::FsOp::kList, "files", EACCES, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case, so that no fault hook carries over; this calls CleanAttachments
    // directly, which keeps the errno that a handler would have translated.
    SettingsBackend b = account_.Backend();
    b.faults = [&](paths::FsOp op, std::string_view rel) {
      return op == c.op && rel == c.rel ? c.err : 0;
    };
    auto got = CleanAttachments(TestContext(), blobs, b);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      // The numeric error is compared, so a failure from some other cause doesn't pass for the
      // expected one.
      EXPECT_EQ(paths::ErrnoOf(got.error()), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(fmt::format(R"({{"removedBytes":{},"removedFiles":{}}})", got->removed_bytes,
                            got->removed_files),
                c.want);
    }
    // Put back what a run removed, for the next case.
    for (const fs::path& p : {blobs / first, blobs / "files" / "2026-01" / "x.txt", blobs / second}) {
      // A run that failed may have removed files before its error, so the failing cases need this
      // as much as the others.
      if (!fs::exists(p)) MakeFile(p, 10, kOld);
    }
  }

  // The first reading fails here, before any walking, and the message reaches the caller as it is.
  account_.fail_refs_ = Error("数据库坏了");
  auto refs_failed = Call("settings.cleanAttachments");
  ASSERT_FALSE(refs_failed);
  EXPECT_EQ(refs_failed.error().msg, "数据库坏了");
}

// For an account that has never stored an attachment the answer is zeros, and the folder exists
// afterwards.
TEST_F(SettingsHandlersTest, CleanupMakesAMissingBlobsFolder) {
  ASSERT_FALSE(fs::exists(Blobs()));
  auto got = Handlers().CallSync(TestContext(), "settings.cleanAttachments", Params());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, R"({"removedBytes":0,"removedFiles":0})");
  EXPECT_TRUE(fs::is_directory(Blobs()));
}

TEST(RetainedPathKeyTest, FoldsSeparatorsAndLetterCase) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // Letters outside ASCII are folded as well, and a byte that isn't UTF-8 becomes the replacement
  // character, three bytes long.
  const Case cases[] = {
      {"/Data/Blobs/AB.JPG", "/data/blobs/ab.jpg"},
      {"C:\\Users\\Me\\file.TXT", "c:/users/me/file.txt"},
      {"/blobs/files/2026-01/ÄÖ Ω.pdf", "/blobs/files/2026-01/äö ω.pdf"},
      {"/blobs/\xFF", "/blobs/\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetainedPathKey(c.path), c.key) << c.path;
  }
  // The last two are no real dates; only the shape is tested.
  for (std::string_view month : {"files/2026-01", "files/0000-00", "files/9999-99"}) {
    EXPECT_TRUE(IsNamedMonthFolder(month)) << month;
  }
  // Each breaks the shape in its own way: too short, too long, wrong separator, a letter, an
  // upper-case folder, something behind or before. The last has a full-width digit of three bytes,
  // which makes the text 15 bytes instead of 13.
  for (std::string_view other :
       {"files/2026-1", "files/2026-011", "files/2026_01", "files/a026-01", "Files/2026-01",
        "files/2026-01/x", "x/files/2026-01", "files/２026-01"}) {
    EXPECT_FALSE(IsNamedMonthFolder(other)) << other;
  }
}

// The handlers over a real session: the account's own settings item.
TEST(SettingsSessionTest, SettingsOfANewAccountChangeThroughTheAccountSync) {
  // Shows that the wiring from HostDeps works, with nothing faked between the handlers and the
  // account sync.
  session::testing::SessionEnv env;
  auto alice = env.NewAccount("alice");
  Server server([](std::string_view) -> Status { return Ok(); });
  HostDeps deps{*alice->client, *alice->store, alice->dir, ""};
  RegisterSettingsHandlers(server, deps);
  auto call = [&](std::string_view method, std::optional<Json> params) {
    return server.CallSync(TestContext(), method, params ? Params(*params) : Params());
  };

  auto fresh = call("settings.get", std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(*fresh, R"({"settings":{}})");

  auto updated = call("settings.update", Json{{"settings", {{"momentsReminders", false}}}});
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(*updated, R"({"settings":{"momentsReminders":false}})");
  auto bare = call("settings.update", Json{{"momentsHistoryEpochs", 3}});
  ASSERT_TRUE(bare) << bare.error().Text();
  // The reminder set by the previous call is still there, so a bare change is merged into the
  // stored settings and doesn't replace them.
  EXPECT_EQ(*bare, R"({"settings":{"momentsReminders":false,"momentsHistoryEpochs":3}})");

  auto negative = call("settings.update", Json{{"momentsHistoryEpochs", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().msg, "朋友圈历史范围不能为负数");
  auto missing = call("settings.update", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "缺少参数");
  // Neither refused request has altered what is stored.
  EXPECT_EQ(*call("settings.get", std::nullopt), *bare);

  auto synced = call("settings.sync", std::nullopt);
  ASSERT_TRUE(synced) << synced.error().Text();
  // Only the type is checked; how many items a round applies is up to the session.
  EXPECT_TRUE(Json::parse(*synced)["applied"].is_number_integer()) << *synced;
  // A sync round leaves the account's own settings as they were.
  EXPECT_EQ(*call("settings.get", std::nullopt), *bare);
}

// The handlers over a real session: the store's references decide.
TEST(SettingsSessionTest, CleanupAndUsageOverTheAccountsOwnStore) {
  // One favorite protects two files in different ways, through its blob ID and through its local
  // path. Beside each lies a file that nothing refers to.
  session::testing::SessionEnv env;
  auto alice = env.NewAccount("alice");
  const fs::path blobs = alice->dir / "blobs";
  ID16 fav_blob{};
  fav_blob[0] = 0x5a;
  // Sixteen bytes in hex give the 32 digits that the clean-up expects of a name, here "5a" and
  // zeros.
  const std::string fav_hex = HexEncode(fav_blob);
  store::Favorite fav;
  fav.fav_id[0] = 1;
  fav.kind = "file";
  fav.title = "kept";
  fav.blob_id = fav_blob;
  fav.local_path = (blobs / "files" / "2026-01" / "kept.txt").string();
  ASSERT_TRUE(alice->store->favorites().AddFavorite(TestContext(), fav));
  // The sizes 10, 20, 40 and 80 add up differently for every selection, so a sum tells which files
  // it contains.
  MakeFile(blobs / "files" / "2026-01" / "kept.txt", 10, kOld);
  MakeFile(blobs / "files" / "2026-01" / "dropped.txt", 20, kOld);
  MakeFile(blobs / (fav_hex + ".bin"), 40, kOld);
  MakeFile(blobs / (BlobId("77", 1) + ".bin"), 80, kOld);

  Server server([](std::string_view) -> Status { return Ok(); });
  HostDeps deps{*alice->client, *alice->store, alice->dir, ""};
  RegisterSettingsHandlers(server, deps);
  auto cleaned = server.CallSync(TestContext(), "settings.cleanAttachments", Params());
  ASSERT_TRUE(cleaned) << cleaned.error().Text();
  // 20 + 80: the unreferenced month file and the unreferenced blob.
  EXPECT_EQ(*cleaned, R"({"removedBytes":100,"removedFiles":2})");
  EXPECT_TRUE(fs::exists(blobs / "files" / "2026-01" / "kept.txt"));
  EXPECT_TRUE(fs::exists(blobs / (fav_hex + ".bin")));

  // Measured after the clean-up, so only the two kept files remain, 10 + 40 = 50 bytes.
  auto usage = server.CallSync(TestContext(), "settings.storageUsage", Params());
  ASSERT_TRUE(usage) << usage.error().Text();
  const Json j = Json::parse(*usage);
  // The size of a real database isn't fixed, so it is only required to be above zero, and the
  // total is checked against its parts.
  EXPECT_GT(j["databaseBytes"].get<int64_t>(), 0);
  EXPECT_EQ(j["attachmentBytes"], 50);
  EXPECT_EQ(j["total"].get<int64_t>(), j["databaseBytes"].get<int64_t>() + 50 +
                                           j["otherBytes"].get<int64_t>());
}

}  // namespace
}  // namespace norvalet::rpc
