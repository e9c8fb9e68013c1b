/*
 * Runs MasterKeyProtector against real files in a temporary folder and a fake keyring whose state
 * the tests can change and inspect. Each call to Make builds a protector with no cached key, so a
 * second one stands for a later process that must find the key through the marker. The tests check
 * results and also what was left behind: the marker, the key file, folder modes and the number of
 * keys stored. The last test lets several protectors race through their first run.
 */
#include "core/keystore/protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/crypto/crypto.h"
#include "core/keystore/keystore.h"
#include "core/keystore/keystore_test_util.h"

namespace norvalet::keystore {
namespace {

using testutil::HasTempFile;
using testutil::ListDir;
using testutil::ModeOf;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;
namespace fs = std::filesystem;

// What a fake Secret Service holds and how it behaves; shared so tests can look after handing
// the holder over.
struct KeyringState {
  std::optional<std::string> unreachable;  // the error text when it cannot be reached
  std::optional<std::string> store_error;  // the error text when it refuses to store
  std::optional<SecretBytes> key;
  // Raised only when LoadOrCreate makes a new key, so 0 shows that the keyring was given none.
  int stores = 0;
};

class FakeKeyring final : public MasterKeyHolder {
 public:
  explicit FakeKeyring(std::shared_ptr<KeyringState> state) : state_(std::move(state)) {}
  std::string_view Name() const override { return "secret-service"; }
  std::string Location() const override { return "fake keyring"; }
  Status Reachable() override {
    if (state_->unreachable) return Fail(Error(*state_->unreachable));
    return Ok();
  }
  // Does not look at unreachable; it relies on the protector asking Reachable first.
  Result<std::optional<SecretBytes>> Load() override { return state_->key; }
  Result<SecretBytes> LoadOrCreate(Random& random) override {
    // A kept key is returned before store_error is considered, so that error affects only the
    // storing of a new key.
    if (state_->key) return *state_->key;
    if (state_->store_error) return Fail(Error(*state_->store_error));
    SecretBytes key(kMasterKeySize);
    RETURN_IF_ERROR(random.Fill(key.span()));
    state_->key = key;
    ++state_->stores;
    return key;
  }

 private:
  std::shared_ptr<KeyringState> state_;
};

// Collects log lines for one test.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // The sink captures this object, so it must be replaced before lines_ and mu_ are destroyed.
  ~LogCapture() { log::SetSink({}); }
  bool Contains(std::string_view part) {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class ProtectorTest : public ::testing::Test {
 protected:
  // Creates the key directory but not the configuration folder. A test can then tell from the
  // absence of "config" that the file holder created nothing.
  void SetUp() override {
    key_dir_ = tmp_.path() / "keys";
    fs::create_directory(key_dir_);
    config_dir_ = tmp_.path() / "config" / "Norvalet" / "keystore";
    keyring_ = std::make_shared<KeyringState>();
  }

  // A protector as a fresh process would build it. with_keyring false: no Secret Service
  // support at all.
  std::unique_ptr<MasterKeyProtector> Make(bool with_keyring = true) {
    // The fake shares the state keyring_ points to at this moment. Replacing keyring_ later
    // affects only protectors made afterwards, while changing the state itself reaches existing
    // ones too.
    return std::make_unique<MasterKeyProtector>(
        key_dir_, with_keyring ? std::make_unique<FakeKeyring>(keyring_) : nullptr,
        std::make_unique<FileKeyHolder>(config_dir_));
  }

  // Gives empty text when there is no marker, because ReadFile does not report a missing file.
  std::string Marker() const { return ToString(ReadFile(key_dir_ / kMarkerFile)); }
  fs::path KeyFile() const { return config_dir_ / FileKeyHolder::kFileName; }

  TempDir tmp_;
  fs::path key_dir_;
  fs::path config_dir_;
  std::shared_ptr<KeyringState> keyring_;
};

TEST_F(ProtectorTest, FirstRunPrefersTheKeyring) {
  LogCapture log;
  auto sealed = Make()->Protect(ToBytes("secret value"), "adk");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
  EXPECT_EQ(Marker(), "secret-service\n");
  EXPECT_EQ(ModeOf(key_dir_ / kMarkerFile), 0600u);
  EXPECT_EQ(keyring_->stores, 1);
  // With a working keyring the file holder must not be touched, not even to create its folder.
  EXPECT_FALSE(fs::exists(tmp_.path() / "config"));
  EXPECT_TRUE(log.Contains("holder=secret-service"));

  // A later run finds the same key there.
  auto opened = Make()->Unprotect(sealed->view(), "adk");
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(ToString(opened->view()), "secret value");
  // Still 1: the second protector loaded the stored key and did not make another.
  EXPECT_EQ(keyring_->stores, 1);
}

TEST_F(ProtectorTest, FirstRunFallsBackToAFile) {
  struct Case {
    const char* what;
    std::optional<std::string> unreachable;
    std::optional<std::string> store_error;
    bool with_keyring;
  };
  const Case cases[] = {
      {"keyring unreachable", "no bus", std::nullopt, true},
      {"keyring refuses the key", std::nullopt, "prompt dismissed", true},
      {"no keyring support", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start as a first run. A marker left by the previous case would send the
    // protector to UseRecorded and skip the fallback under test.
    fs::remove_all(tmp_.path() / "config");
    fs::remove(key_dir_ / kMarkerFile);
    keyring_ = std::make_shared<KeyringState>();
    keyring_->unreachable = c.unreachable;
    keyring_->store_error = c.store_error;
    LogCapture log;

    auto sealed = Make(c.with_keyring)->Protect(ToBytes("v"), "adk");
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
    EXPECT_EQ(Marker(), "file\n");
    EXPECT_FALSE(keyring_->key.has_value());
    EXPECT_EQ(fs::file_size(KeyFile()), kMasterKeySize);
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    // Walks up from "keystore" through "Norvalet" to "config" and stops at the temporary root, so
    // every folder created on the way is checked, not just the innermost.
    for (fs::path p = config_dir_; p != tmp_.path(); p = p.parent_path()) {
      EXPECT_EQ(ModeOf(p), 0700u) << p;
    }
    EXPECT_FALSE(HasTempFile(config_dir_));
    EXPECT_FALSE(HasTempFile(key_dir_));
    EXPECT_TRUE(log.Contains("holder=file"));
    EXPECT_TRUE(log.Contains(KeyFile().string()));

    // Once recorded, the file stays the holder even when the keyring comes back.
    keyring_->unreachable.reset();
    keyring_->store_error.reset();
    // Built with a keyring in all cases, including the one sealed without keyring support. Opening
    // succeeds only if the marker outranks the keyring that now works.
    auto opened = Make()->Unprotect(sealed->view(), "adk");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(ToString(opened->view()), "v");
    EXPECT_FALSE(keyring_->key.has_value());
  }
}

TEST_F(ProtectorTest, RecordedHolderIsUsedOrTheRunFails) {
  struct Case {
    const char* what;
    std::string marker;
    bool keyring_reachable;
    bool keyring_has_key;
    const ErrorKind* kind;
  };
  // The oversized record has 100 bytes against a limit of 64, so ReadMarker refuses it before any
  // holder is looked up. The "kwallet" record passes ReadMarker and fails in HolderNamed.
  const Case cases[] = {
      {"keyring recorded but unreachable", "secret-service\n", false, false,
       &kErrHolderUnavailable},
      {"keyring recorded but holds no key", "secret-service\n", true, false, &kErrMasterKeyMissing},
      {"file recorded but gone", "file\n", true, true, &kErrMasterKeyMissing},
      {"unknown holder", "kwallet\n", true, true, &kErrBadMarker},
      {"empty record", "", true, true, &kErrBadMarker},
      {"oversized record", std::string(100, 'f'), true, true, &kErrBadMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(key_dir_ / kMarkerFile, ToBytes(c.marker));
    keyring_ = std::make_shared<KeyringState>();
    if (!c.keyring_reachable) keyring_->unreachable = "no bus";
    // Puts a usable key in the keyring for cases that must fail anyway. With "file" recorded and
    // no key file, taking the keyring's key would be the wrong kind of success.
    if (c.keyring_has_key) keyring_->key = SecretBytes(Bytes(32, 3));

    auto protector = Make();
    auto sealed = protector->Protect(ToBytes("v"), "adk");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_TRUE(sealed.error().Is(*c.kind)) << sealed.error().Text();
    // Nothing new was made anywhere: no key, no other record.
    EXPECT_EQ(keyring_->stores, 0);
    // Even with "file" recorded, the holder is only read, so its missing folder must not appear.
    EXPECT_FALSE(fs::exists(tmp_.path() / "config"));
    EXPECT_EQ(Marker(), c.marker);
    // Failures are not remembered: the holder is asked again.
    EXPECT_FALSE(protector->Protect(ToBytes("v"), "adk").has_value());
  }
}

TEST_F(ProtectorTest, RecordedKeyringUsedOnceItIsBack) {
  WriteFile(key_dir_ / kMarkerFile, ToBytes("secret-service\n"));
  keyring_->unreachable = "no bus";
  keyring_->key = SecretBytes(Bytes(32, 3));
  auto protector = Make();
  ASSERT_FALSE(protector->Protect(ToBytes("v"), "adk").has_value());
  // The same protector is used again on purpose: the failed call cached nothing, so the next one
  // asks the keyring anew and loads the key already there.
  keyring_->unreachable.reset();
  auto sealed = protector->Protect(ToBytes("v"), "adk");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
  EXPECT_EQ(keyring_->stores, 0);
}

TEST_F(ProtectorTest, EntriesWithoutARecordAreNotOrphaned) {
  // An entry without a marker must stop the first run before any holder is asked for a key.
  WriteFile(key_dir_ / "adk.bin", Bytes(45, 1));
  auto sealed = Make()->Protect(ToBytes("v"), "identity.sig");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_TRUE(sealed.error().Is(kErrMarkerMissing)) << sealed.error().Text();
  EXPECT_EQ(keyring_->stores, 0);
  EXPECT_FALSE(fs::exists(key_dir_ / kMarkerFile));

  // Files that are not entries do not count.
  fs::remove(key_dir_ / "adk.bin");
  WriteFile(key_dir_ / "notes.txt", ToBytes("x"));
  // The text file is still present, so success shows that the check goes by entries and not by
  // whether the directory is empty.
  EXPECT_TRUE(Make()->Protect(ToBytes("v"), "identity.sig").has_value());
}

TEST_F(ProtectorTest, SealedFormIsBoundToTheName) {
  auto protector = Make();
  const Bytes value(32, 0x5a);
  auto a = protector->Protect(value, "identity.sig");
  auto b = protector->Protect(value, "identity.sig");
  ASSERT_TRUE(a.has_value() && b.has_value());
  // 1 + 12 + 32 + 16 = 61 bytes for this value.
  EXPECT_EQ(a->size(), 1 + 12 + value.size() + 16);
  EXPECT_EQ((*a)[0], 0x01);
  EXPECT_FALSE(Equal(a->view(), b->view())) << "each seal takes a fresh nonce";

  // The layout is valid, so this passes the format check and fails only in authentication, which
  // is why the error kind differs from the cases below.
  auto other_name = protector->Unprotect(a->view(), "identity.dh");
  ASSERT_FALSE(other_name.has_value());
  EXPECT_TRUE(other_name.error().Is(crypto::kErrAuthFailed));

  Bytes bad_version = ToBytes(a->view());
  bad_version[0] = 0x02;
  // 28 bytes is one short of the 29-byte overhead, the longest input that the length check
  // refuses.
  Bytes truncated(a->view().begin(), a->view().begin() + 28);
  for (const Bytes& bad : {bad_version, truncated, Bytes()}) {
    auto got = protector->Unprotect(bad, "identity.sig");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(kErrSealedFormat)) << got.error().Text();
  }
}

TEST_F(ProtectorTest, DamagedKeyFileIsAnError) {
  WriteFile(key_dir_ / kMarkerFile, ToBytes("file\n"));
  fs::create_directories(config_dir_);
  // One byte short of kMasterKeySize. The check after the failed call shows that the file was not
  // overwritten with a new key.
  WriteFile(KeyFile(), Bytes(31, 1));
  auto sealed = Make()->Protect(ToBytes("v"), "adk");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_TRUE(sealed.error().Is(kErrBadMasterKey)) << sealed.error().Text();
  EXPECT_EQ(ReadFile(KeyFile()), Bytes(31, 1));

  // A link in place of the key file is not followed.
  WriteFile(tmp_.path() / "elsewhere", Bytes(32, 1));
  fs::remove(KeyFile());
  fs::create_symlink(tmp_.path() / "elsewhere", KeyFile());
  EXPECT_FALSE(Make()->Protect(ToBytes("v"), "adk").has_value());
}

TEST_F(ProtectorTest, KeyFolderIsMadePrivate) {
  // Forces the file holder, since otherwise its folder would never be used.
  keyring_->unreachable = "no bus";
  fs::create_directories(config_dir_);
  ::chmod(config_dir_.c_str(), 0755);
  ASSERT_TRUE(Make()->Protect(ToBytes("v"), "adk").has_value());
  EXPECT_EQ(ModeOf(config_dir_), 0700u);

  // A folder that is a link to somewhere else is refused.
  fs::remove(key_dir_ / kMarkerFile);
  fs::remove_all(config_dir_);
  fs::create_directory(tmp_.path() / "other");
  fs::create_directory_symlink(tmp_.path() / "other", config_dir_);
  auto sealed = Make()->Protect(ToBytes("v"), "adk");
  ASSERT_FALSE(sealed.has_value());
  // Refusing is not enough: no key may have been written through the link either.
  EXPECT_TRUE(ListDir(tmp_.path() / "other").empty());
}

TEST_F(ProtectorTest, ConfigFolderUnknown) {
  keyring_->unreachable = "no bus";
  // Built by hand because Make passes a real folder, while this holder needs an error in its
  // place.
  MasterKeyProtector protector(key_dir_, std::make_unique<FakeKeyring>(keyring_),
                               std::make_unique<FileKeyHolder>(Fail(paths::kErrNoUserDir)));
  auto sealed = protector.Protect(ToBytes("v"), "adk");
  ASSERT_FALSE(sealed.has_value());
  // The error matches both kinds, since FirstRun joins the unavailable-holder error with its
  // cause. Callers can test for either.
  EXPECT_TRUE(sealed.error().Is(kErrHolderUnavailable));
  EXPECT_TRUE(sealed.error().Is(paths::kErrNoUserDir));
  EXPECT_FALSE(fs::exists(key_dir_ / kMarkerFile));
}

TEST_F(ProtectorTest, ConcurrentFirstRunsAgreeOnOneKey) {
  keyring_->unreachable = "no bus";
  constexpr int kRuns = 8;
  std::vector<std::unique_ptr<MasterKeyProtector>> runs;
  // Separate protectors share no mutex, so only the files on disk can make them agree, as with
  // separate processes.
  for (int i = 0; i < kRuns; ++i) runs.push_back(Make());
  // Filled with errors in advance, so a run that wrote no result would fail the check below. Each
  // thread writes only its own slot, so no lock is needed.
  std::vector<Result<SecretBytes>> sealed(kRuns, Fail(Error("not run")));
  // The threads wait on this flag until all have been created, which makes their first runs likely
  // to overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      sealed[i] = runs[i]->Protect(ToBytes("v"), "adk");
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  // This protector holds a single key, so opening all eight values with it proves that the runs
  // sealed under the same one.
  auto reader = Make();
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(sealed[i].has_value()) << i << ": " << sealed[i].error().Text();
    auto opened = reader->Unprotect(sealed[i]->view(), "adk");
    EXPECT_TRUE(opened.has_value()) << i << ": " << opened.error().Text();
  }
  // Exact listings also show that the runs that lost the race left no temporary files behind.
  EXPECT_EQ(ListDir(config_dir_), (std::vector<std::string>{"master.key"}));
  EXPECT_EQ(ListDir(key_dir_), (std::vector<std::string>{std::string(kMarkerFile)}));
}

}  // namespace
}  // namespace norvalet::keystore
