/*
 * Exercises the key store through its public interface and then looks at the files it leaves
 * behind. The fixture gives each test a fresh temporary folder, with the entries in "keys" and the
 * master key in "config" beside it, and its helpers save entries or plant sealed content directly.
 * Table tests cover the name, length and default-directory rules; the rest cover round trips,
 * damaged files, listing, deletion, failed saves and threads. A global environment set up before
 * the first test redirects the session bus address for the whole program.
 */
#include "core/keystore/keystore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/keystore/keystore_test_util.h"

namespace norvalet::keystore {
namespace {

using testutil::HasTempFile;
using testutil::ListDir;
using testutil::ModeOf;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;
namespace fs = std::filesystem;

// No test of this program may reach the keyring of the session it runs in.
class NoSessionBus : public ::testing::Environment {
 public:
  // The last argument, 1, overwrites an address inherited from the session; with 0 the real bus
  // would stay reachable.
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvalet-test-bus", 1);
  }
};
// Initialising this variable is what registers the environment, ahead of the test run. GoogleTest
// owns the object from then on and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const kNoSessionBus =
    ::testing::AddGlobalTestEnvironment(new NoSessionBus);

// A repeated byte makes the hex form easy to predict: 0xab gives "ab" sixteen times, which is 32
// digits.
ID16 DeviceID(uint8_t fill) {
  ID16 id;
  id.fill(fill);
  return id;
}
const ID16 kDevA = DeviceID(0xab);
const ID16 kDevB = DeviceID(0x01);
// Must stay below kDevA, because globals in one source file are initialised in the order they are
// defined.
const std::string kHexA = HexEncode(kDevA);

// Members are rebuilt for every test, so no entry, marker or master key carries over from one test
// to the next.
class KeyStoreTest : public ::testing::Test {
 protected:
  // The "keys" folder does not exist yet; NewWithProtector has to create it.
  void SetUp() override {
    dir_ = tmp_.path() / "keys";
    auto store = NewWithProtector(dir_, MakeProtector());
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    store_ = std::move(*store);
  }

  // Each call builds a separate protector over the same two folders, so content sealed by one
  // opens with another once they share the master key in "config". That key lies outside dir_,
  // which keeps it out of the directory listings compared below.
  std::unique_ptr<DataProtector> MakeProtector() {
    return std::make_unique<MasterKeyProtector>(
        dir_, nullptr, std::make_unique<FileKeyHolder>(tmp_.path() / "config"));
  }

  fs::path EntryFile(std::string_view name) const { return dir_ / (std::string(name) + ".bin"); }

  // Seals content under name as the store's protector does and puts it in name's file.
  void Plant(std::string_view name, ByteView content, std::string_view file_name = {}) {
    // The seal is bound to name, so the store can open the planted content only under that name.
    auto sealed = MakeProtector()->Protect(content, name);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
    WriteFile(EntryFile(file_name.empty() ? name : file_name), sealed->view());
  }

  // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked as failed but
  // goes on.
  void SaveOk(std::string_view name, ByteView value) {
    Status st = store_->Save(name, value);
    ASSERT_TRUE(st.has_value()) << name << ": " << st.error().Text();
  }

  // Declared first and therefore destroyed last, after store_, which works in a folder below it.
  TempDir tmp_;
  fs::path dir_;
  std::unique_ptr<KeyStore> store_;
};

TEST(NameRuleTest, Table) {
  // The length is right for a device ID, so rows using it can fail only because of the letter
  // case.
  const std::string upper_hex(32, 'A');
  struct Case {
    std::string name;
    bool valid;
  };
  // Rows sit on both sides of each limit: 4294967295 is the largest 32-bit ID and 4294967296 is
  // one too many. With no dot, or nothing after it, the text behind "spk." has 33 characters, one
  // short of the minimum. The NUL row gives its length explicitly, since a plain literal would end
  // at "adk" and be valid.
  const Case cases[] = {
      {"adk", true},
      {"identity.sig", true},
      {"identity.dh", true},
      {"session.token", true},
      {"previous.owner", true},
      {"device.sig." + kHexA, true},
      {"device.dh." + kHexA, true},
      {"spk." + kHexA + ".0", true},
      {"spk." + kHexA + ".10", true},
      {"spk." + kHexA + ".4294967295", true},
      {"identity", false},
      {"", false},
      {"ADK", false},
      {"adk.bin", false},
      {" adk", false},
      {std::string("adk\0", 4), false},
      {"device.sig." + upper_hex, false},
      {"device.sig." + kHexA.substr(1), false},
      {"device.sig." + kHexA + "a", false},
      {"device.sig.", false},
      {"device.sig." + kHexA.substr(0, 31) + "g", false},
      {"device.ecdh." + kHexA, false},
      {"spk." + kHexA + ".007", false},
      {"spk." + kHexA + ".00", false},
      {"spk." + kHexA + ".4294967296", false},
      {"spk." + kHexA + ".99999999999", false},
      {"spk." + kHexA.substr(1) + ".1", false},
      {"spk." + upper_hex + ".1", false},
      {"spk." + kHexA + ".", false},
      {"spk." + kHexA + "1", false},
      {"spk." + kHexA + ".-1", false},
      {"spk." + kHexA + ".+1", false},
      {"spk." + kHexA + ". 1", false},
      {"spk." + kHexA + ".1.2", false},
      {"spk." + kHexA, false},
      {"../adk", false},
  };
  for (const Case& c : cases) {
    Status st = ValidateAccount(c.name);
    // PrintToString makes the NUL and the leading space visible in a failure message.
    EXPECT_EQ(st.has_value(), c.valid) << ::testing::PrintToString(c.name);
    if (!st) {
      EXPECT_TRUE(st.error().Is(kErrInvalidName));
    }
  }
}

// Covers both ends of the ID range and checks that a built name passes ValidateAccount, so the
// builder and the rule cannot drift apart unnoticed.
TEST(NameRuleTest, SignedPrekeyNames) {
  EXPECT_EQ(SignedPrekey(0, kDevA), "spk." + kHexA + ".0");
  EXPECT_EQ(SignedPrekey(4294967295u, kDevA), "spk." + kHexA + ".4294967295");
  EXPECT_TRUE(ValidateAccount(SignedPrekey(7, kDevB)).has_value());
}

TEST(LengthRuleTest, Table) {
  struct Case {
    std::string_view name;
    size_t length;
    const char* error;  // nullptr: accepted
  };
  // Refusals are compared by full text, which fixes the name, the actual length and the order of
  // the parts. Only "session.token" may have length 0 or 5000.
  const Case cases[] = {
      {"adk", 32, nullptr},
      {"adk", 31, "adk，实际长度 31: keystore: 密钥长度必须为 32 字节"},
      {"adk", 33, "adk，实际长度 33: keystore: 密钥长度必须为 32 字节"},
      {"adk", 0, "adk，实际长度 0: keystore: 密钥长度必须为 32 字节"},
      {"previous.owner", 32, nullptr},
      {"session.token", 0, nullptr},
      {"session.token", 5000, nullptr},
  };
  for (const Case& c : cases) {
    Status st = ValidateLength(c.name, c.length);
    if (!c.error) {
      EXPECT_TRUE(st.has_value()) << c.name << " " << c.length;
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.name << " " << c.length;
    EXPECT_TRUE(st.error().Is(kErrKeyLength));
    EXPECT_EQ(st.error().Text(), c.error);
  }
}

// Relies on Save checking name and length before it calls the protector. If sealing came first,
// the marker file or the "config" folder would show up in the last two checks.
TEST_F(KeyStoreTest, RefusedSaveTouchesNoFile) {
  Status short_key = store_->Save("adk", Bytes(31, 1));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_TRUE(short_key.error().Is(kErrKeyLength));
  EXPECT_EQ(short_key.error().Text(), "adk，实际长度 31: keystore: 密钥长度必须为 32 字节");

  Status bad_name = store_->Save("identity", Bytes(32, 1));
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_TRUE(bad_name.error().Is(kErrInvalidName));

  // Not even the master key was looked for.
  EXPECT_TRUE(ListDir(dir_).empty());
  EXPECT_FALSE(fs::exists(tmp_.path() / "config"));
}

TEST_F(KeyStoreTest, SavedEntriesLoadBack) {
  struct Case {
    std::string name;
    Bytes value;
  };
  const Case cases[] = {
      {"adk", Bytes(32, 0x11)},
      {"identity.sig", Bytes(32, 0x22)},
      {"device.dh." + kHexA, Bytes(32, 0x33)},
      {SignedPrekey(5, kDevA), Bytes(32, 0x44)},
      {"previous.owner", Bytes(32, 0)},
  };
  for (const Case& c : cases) SaveOk(c.name, c.value);
  // An empty token is sealed as the version byte alone, and must load as an empty value, not as a
  // missing entry. The 5000-byte token saved next replaces it.
  SaveOk("session.token", Bytes());
  auto empty_token = store_->Load("session.token");
  ASSERT_TRUE(empty_token.has_value()) << empty_token.error().Text();
  EXPECT_TRUE(empty_token->empty());
  SaveOk("session.token", ToBytes(std::string(5000, 't')));

  for (const Case& c : cases) {
    auto got = store_->Load(c.name);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_TRUE(Equal(got->view(), c.value)) << c.name;
    // The mode comes from the temporary file and survives the rename.
    EXPECT_EQ(ModeOf(EntryFile(c.name)), 0600u) << c.name;
    // The file never holds the value in the clear.
    const Bytes file = ReadFile(EntryFile(c.name));
    // Looks for the whole 32-byte value as one run; for "previous.owner" that means the file has
    // no 32 zero bytes in a row.
    EXPECT_EQ(std::search(file.begin(), file.end(), c.value.begin(), c.value.end()), file.end())
        << c.name;
  }
  auto token = store_->Load("session.token");
  ASSERT_TRUE(token.has_value()) << token.error().Text();
  EXPECT_EQ(ToString(token->view()), std::string(5000, 't'));
  // Each successful save has renamed its temporary file, so none may be left after seven saves.
  EXPECT_FALSE(HasTempFile(dir_));
  EXPECT_EQ(ModeOf(dir_), 0700u);
}

TEST_F(KeyStoreTest, SaveTwiceReplaces) {
  SaveOk("adk", Bytes(32, 1));
  SaveOk("adk", Bytes(32, 2));
  auto got = store_->Load("adk");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(Equal(got->view(), Bytes(32, 2)));
  // The exact listing shows that the second save made no extra file; the marker is the protector's
  // own.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"adk.bin", std::string(kMarkerFile)}));
}

// The second store gets its own protector as well, so the value can come back only from what is on
// disk: the entry, the marker and the master key.
TEST_F(KeyStoreTest, EntriesSurviveANewStore) {
  SaveOk("identity.dh", Bytes(32, 9));
  auto again = NewWithProtector(dir_, MakeProtector());
  ASSERT_TRUE(again.has_value());
  auto got = (*again)->Load("identity.dh");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(Equal(got->view(), Bytes(32, 9)));
}

TEST_F(KeyStoreTest, MissingEntry) {
  auto got = store_->Load("adk");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kErrNotFound));
  EXPECT_EQ(got.error().Text(), "adk: keystore: 密钥条目不存在");

  auto maybe = store_->LoadIfPresent("adk");
  ASSERT_TRUE(maybe.has_value()) << maybe.error().Text();
  // Two layers are tested here: the outer result holds no error, and the optional inside it is
  // empty.
  EXPECT_FALSE(maybe->has_value());

  auto exists = store_->Exists("adk");
  ASSERT_TRUE(exists.has_value());
  EXPECT_FALSE(*exists);

  SaveOk("adk", Bytes(32, 4));
  maybe = store_->LoadIfPresent("adk");
  ASSERT_TRUE(maybe.has_value() && maybe->has_value());
  EXPECT_TRUE(Equal((*maybe)->view(), Bytes(32, 4)));
}

TEST_F(KeyStoreTest, EveryNamedOperationChecksTheName) {
  // No such file exists, so without the name check Load would report kErrNotFound, while
  // LoadIfPresent, Exists and Delete would all succeed.
  const std::string bad = "device.sig." + std::string(32, 'A');
  EXPECT_TRUE(store_->Load(bad).error().Is(kErrInvalidName));
  EXPECT_TRUE(store_->LoadIfPresent(bad).error().Is(kErrInvalidName));
  EXPECT_TRUE(store_->Exists(bad).error().Is(kErrInvalidName));
  EXPECT_TRUE(store_->Delete(bad).error().Is(kErrInvalidName));
}

TEST_F(KeyStoreTest, UnreadableContentIsRefused) {
  // Has the right total size, 1 + 32 bytes, so only the version byte can be the reason for
  // refusal.
  Bytes version2(33, 7);
  version2[0] = 0x02;
  Bytes short_value(32, 7);
  short_value[0] = 0x01;  // the format byte and 31 bytes of value
  struct Case {
    const char* what;
    Bytes content;
    const ErrorKind* kind;
    const char* prefix;
  };
  // The empty row guards the check made before byte 0 is read. The length row has no decrypting
  // prefix, because LoadLocked returns the error of ValidateLength unwrapped.
  const Case cases[] = {
      {"format byte 0x02", version2, &kErrBadFormat, "解密条目 adk: "},
      {"nothing at all", Bytes(), &kErrBadFormat, "解密条目 adk: "},
      {"31-byte value", short_value, &kErrKeyLength, "adk，实际长度 31: "},
  };
  for (const Case& c : cases) {
    Plant("adk", c.content);
    auto got = store_->Load("adk");
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.what << ": " << got.error().Text();
    EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << c.what << ": " << got.error().Text();
  }
}

TEST_F(KeyStoreTest, DamagedOrMovedFilesDoNotOpen) {
  SaveOk("identity.sig", Bytes(32, 1));
  SaveOk("identity.dh", Bytes(32, 2));
  const Bytes good = ReadFile(EntryFile("identity.sig"));

  // An entry copied under another name does not open there.
  WriteFile(EntryFile("identity.dh"), good);
  // The bytes are intact and the key is the same; opening fails because they were sealed under
  // "identity.sig" and are read as "identity.dh".
  auto swapped = store_->Load("identity.dh");
  ASSERT_FALSE(swapped.has_value());
  EXPECT_TRUE(swapped.error().Is(crypto::kErrAuthFailed)) << swapped.error().Text();
  EXPECT_TRUE(swapped.error().Text().starts_with("解密条目 identity.dh: "));

  // Damages one byte near the start, in the middle and at the very end. The first element is
  // spelled size_t{5} because a braced list in a range-for needs a single element type.
  for (size_t i : {size_t{5}, good.size() / 2, good.size() - 1}) {
    // Starting again from the good bytes keeps the damage to one position per round; XOR with 0x80
    // always changes the byte.
    Bytes bad = good;
    bad[i] ^= 0x80;
    WriteFile(EntryFile("identity.sig"), bad);
    auto got = store_->Load("identity.sig");
    ASSERT_FALSE(got.has_value()) << i;
    EXPECT_TRUE(got.error().Is(crypto::kErrAuthFailed)) << i;
  }
  // Five bytes cannot be a sealed entry, so this is refused as a format error and not as failed
  // authentication.
  WriteFile(EntryFile("identity.sig"), ToBytes("short"));
  auto garbage = store_->Load("identity.sig");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().Is(kErrSealedFormat)) << garbage.error().Text();
}

TEST_F(KeyStoreTest, SignedPrekeyIDsOfOneDevice) {
  // Saved out of order on purpose: sorted as text the IDs would come back as 1, 10, 2, while the
  // store must answer 1, 2, 10.
  for (uint32_t id : {10u, 2u, 1u}) SaveOk(SignedPrekey(id, kDevA), Bytes(32, 1));
  SaveOk(SignedPrekey(5, kDevB), Bytes(32, 1));
  SaveOk("device.sig." + kHexA, Bytes(32, 1));
  // Files that are not valid entries of device A do not count.
  WriteFile(dir_ / ("spk." + kHexA + ".007.bin"), ToBytes("x"));
  // The files below have a wrong suffix and a temporary-file prefix; the last item has a valid
  // entry name but is a folder. IDs 3, 4 and 6 must therefore be absent from the result.
  WriteFile(dir_ / ("spk." + kHexA + ".3.txt"), ToBytes("x"));
  WriteFile(dir_ / (".key-spk." + kHexA + ".4.bin"), ToBytes("x"));
  fs::create_directory(dir_ / ("spk." + kHexA + ".6.bin"));

  auto ids = store_->SignedPrekeyIDs(kDevA);
  ASSERT_TRUE(ids.has_value()) << ids.error().Text();
  EXPECT_EQ(*ids, (std::vector<uint32_t>{1, 2, 10}));
  auto other = store_->SignedPrekeyIDs(kDevB);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, (std::vector<uint32_t>{5}));
  // A device without prekeys gives an empty list, not kErrNotFound.
  auto none = store_->SignedPrekeyIDs(DeviceID(0x77));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(KeyStoreTest, MissingDirectoryIsEmpty) {
  // Takes away the folder the store created at construction. Listing then finds nothing, the bulk
  // deletions have nothing to do, and Load reports a missing entry and not a read error.
  fs::remove_all(dir_);
  auto ids = store_->SignedPrekeyIDs(kDevA);
  ASSERT_TRUE(ids.has_value()) << ids.error().Text();
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(store_->DeleteAll().has_value());
  EXPECT_TRUE(store_->DeleteSignedPrekeys(kDevA, {}).has_value());
  EXPECT_TRUE(store_->Load("adk").error().Is(kErrNotFound));
}

// ID 1 exists for both devices, so deletion that looked only at the number would also remove the
// entry of device B.
TEST_F(KeyStoreTest, DeleteSignedPrekeysKeepsTheRest) {
  for (uint32_t id : {1u, 2u, 3u}) SaveOk(SignedPrekey(id, kDevA), Bytes(32, 1));
  SaveOk(SignedPrekey(1, kDevB), Bytes(32, 1));
  SaveOk("identity.sig", Bytes(32, 1));
  const uint32_t keep[] = {2};
  ASSERT_TRUE(store_->DeleteSignedPrekeys(kDevA, keep).has_value());
  auto ids = store_->SignedPrekeyIDs(kDevA);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<uint32_t>{2}));
  EXPECT_TRUE(*store_->Exists(SignedPrekey(1, kDevB)));
  EXPECT_TRUE(*store_->Exists("identity.sig"));

  // An empty keep list spares nothing, so ID 2, kept the first time, goes now.
  ASSERT_TRUE(store_->DeleteSignedPrekeys(kDevA, {}).has_value());
  EXPECT_TRUE(store_->SignedPrekeyIDs(kDevA)->empty());
}

TEST_F(KeyStoreTest, DeleteAllRemovesOnlyEntries) {
  SaveOk("adk", Bytes(32, 1));
  SaveOk("session.token", ToBytes("tok"));
  SaveOk(SignedPrekey(1, kDevA), Bytes(32, 1));
  // None of these may be removed: "identity" is not a valid entry name although the suffix fits,
  // and the last folder has a valid name but is no file. The protector's marker has to survive as
  // well.
  WriteFile(dir_ / "notes.txt", ToBytes("x"));
  WriteFile(dir_ / ".key-123456", ToBytes("x"));
  WriteFile(dir_ / "identity.bin", ToBytes("x"));
  fs::create_directory(dir_ / "adk.bin.d");
  fs::create_directory(dir_ / ("spk." + kHexA + ".9.bin"));

  ASSERT_TRUE(store_->DeleteAll().has_value());
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".key-123456", "adk.bin.d", "identity.bin",
                                                     std::string(kMarkerFile), "notes.txt",
                                                     "spk." + kHexA + ".9.bin"}));
}

TEST_F(KeyStoreTest, ExistsAndDelete) {
  SaveOk("identity.sig", Bytes(32, 1));
  EXPECT_TRUE(*store_->Exists("identity.sig"));
  ASSERT_TRUE(store_->Delete("identity.sig").has_value());
  EXPECT_FALSE(*store_->Exists("identity.sig"));
  EXPECT_TRUE(store_->Delete("identity.sig").has_value()) << "deleting twice is no error";

  // A folder in an entry's place counts as absent, and Delete reports success without removing it;
  // calling unlink on it would fail.
  fs::create_directory(EntryFile("identity.dh"));
  EXPECT_FALSE(*store_->Exists("identity.dh"));
  EXPECT_TRUE(store_->Delete("identity.dh").has_value());
  EXPECT_TRUE(fs::is_directory(EntryFile("identity.dh")));
}

// A protector that can be told to fail, over a working one.
class FlakyProtector final : public DataProtector {
 public:
  // The flag is shared because the store takes ownership of the protector, and the test still has
  // to switch it afterwards.
  FlakyProtector(std::unique_ptr<DataProtector> inner, std::shared_ptr<std::atomic<bool>> fail)
      : inner_(std::move(inner)), fail_(std::move(fail)) {}
  Result<SecretBytes> Protect(ByteView data, std::string_view name) override {
    if (*fail_) return Fail(Error("protect refused"));
    return inner_->Protect(data, name);
  }
  // Fails before the inner protector is asked, so the error text checked below is exactly this one
  // behind the store's prefix.
  Result<SecretBytes> Unprotect(ByteView sealed, std::string_view name) override {
    if (*fail_) return Fail(Error("unprotect refused"));
    return inner_->Unprotect(sealed, name);
  }

 private:
  std::unique_ptr<DataProtector> inner_;
  std::shared_ptr<std::atomic<bool>> fail_;
};

TEST_F(KeyStoreTest, FailedSaveKeepsTheOldEntry) {
  auto fail = std::make_shared<std::atomic<bool>>(false);
  // Wraps a protector over the fixture's folders, so the entries it writes are the same files that
  // EntryFile names.
  auto flaky = NewWithProtector(dir_, std::make_unique<FlakyProtector>(MakeProtector(), fail));
  ASSERT_TRUE(flaky.has_value());
  KeyStore& store = **flaky;
  ASSERT_TRUE(store.Save("adk", Bytes(32, 1)).has_value());
  const Bytes before = ReadFile(EntryFile("adk"));

  *fail = true;
  // Sealing fails before WriteLocked is reached, so no temporary file is created and the old entry
  // is never opened for writing.
  Status refused = store.Save("adk", Bytes(32, 2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "保护条目 adk: protect refused");
  auto unreadable = store.Load("adk");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Text(), "解密条目 adk: unprotect refused");
  *fail = false;
  // Compares the sealed bytes, not the loaded value, so even rewriting the same key would be
  // likely to show.
  EXPECT_EQ(ReadFile(EntryFile("adk")), before);

  // A rename onto a folder fails after the temporary file was written; it is removed again.
  fs::create_directory(EntryFile("identity.sig"));
  // Sealing and writing succeed here and the rename fails, which is the path where WriteLocked
  // must unlink its temporary file.
  Status blocked = store.Save("identity.sig", Bytes(32, 3));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().Text().starts_with("替换条目 identity.sig: "))
      << blocked.error().Text();
  EXPECT_FALSE(HasTempFile(dir_));
  // A failure on one entry leaves another readable.
  EXPECT_TRUE(Equal(store.Load("adk")->view(), Bytes(32, 1)));
}

TEST_F(KeyStoreTest, ConcurrentUseKeepsEveryEntryWhole) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One thread alone writes this name, so it must read back exactly what it just saved, while
      // "adk" is contested by all six.
      const std::string own = SignedPrekey(static_cast<uint32_t>(t), kDevA);
      for (int r = 0; r < kRounds; ++r) {
        // The fill byte differs for every thread and round: it runs from 0 to 5 * 15 + 14 = 89 and
        // so fits in a byte.
        const Bytes value(32, static_cast<uint8_t>(t * kRounds + r));
        if (!store_->Save(own, value) || !store_->Save("adk", value)) ++failures;
        auto mine = store_->Load(own);
        if (!mine || !Equal(mine->view(), value)) ++failures;
        // Whoever wrote "adk" last, it holds one whole value.
        auto shared = store_->Load("adk");
        // All 32 bytes must equal the first one; a mix of two writers' values would break that.
        if (!shared || shared->size() != 32 ||
            std::count(shared->view().begin(), shared->view().end(), (*shared)[0]) != 32) {
          ++failures;
        }
      }
    });
  }
  // Joining first makes the counter final and leaves no thread using store_ when the checks below
  // read it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Six threads saved under IDs 0 to 5, fifteen times each, which leaves one entry per ID.
  EXPECT_EQ(store_->SignedPrekeyIDs(kDevA)->size(), static_cast<size_t>(kThreads));
  EXPECT_FALSE(HasTempFile(dir_));
}

// Both levels are missing at first, so the mode is checked on the created parent as well as on the
// key folder.
TEST(NewTest, CreatesTheDirectoryOwnerOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "keys";
  auto store = New(dir);
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  EXPECT_EQ(ModeOf(tmp.path() / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir), 0700u);
  // Listing needs no master key.
  EXPECT_TRUE((*store)->SignedPrekeyIDs(kDevA)->empty());
  // An empty folder, without even a marker, shows that building the store and listing did not make
  // the protector write there.
  EXPECT_TRUE(ListDir(dir).empty());

  // A regular file where a parent folder is needed makes the creation fail, and New passes that on
  // with the prefix added by ResolveDirectory.
  WriteFile(tmp.path() / "file", ToBytes("x"));
  auto blocked = New(tmp.path() / "file" / "keys");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().Text().starts_with("创建密钥目录: ")) << blocked.error().Text();
}

TEST(NewTest, EmptyDirectoryMeansTheDataDirectory) {
  TempDir tmp;
  ScopedEnv data("NORVALET_DATA_DIR", (tmp.path() / "data").string());
  ScopedEnv instance("NORVALET_INSTANCE", "");
  // The empty path takes the branch that reads the process environment, which is why real
  // variables are set here and no Environment is passed.
  auto store = New("");
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data" / "keys"));
}

TEST(DefaultDirectoryTest, Table) {
  struct Case {
    paths::Environment env;
    const char* want;  // nullptr: refused
  };
  // An instance name adds its own folder and has its space replaced, so "a b" becomes "a_b". A
  // relative data folder and an environment with nothing set are both refused with
  // kErrNoDefaultDir.
  const Case cases[] = {
      {{.data_dir = "/d"}, "/d/keys"},
      {{.instance = "a b", .home = "/h"}, "/h/.local/share/Norvalet/instances/a_b/keys"},
      {{.xdg_data_home = "/x"}, "/x/Norvalet/keys"},
      {{.data_dir = "relative"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    auto dir = DefaultDirectory(c.env);
    if (c.want) {
      ASSERT_TRUE(dir.has_value()) << c.want << ": " << dir.error().Text();
      EXPECT_EQ(dir->string(), c.want);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_TRUE(dir.error().Is(kErrNoDefaultDir)) << dir.error().Text();
    }
  }
  // The cause from paths must stay detectable in the joined error, next to the kind checked in the
  // table.
  EXPECT_TRUE(DefaultDirectory({}).error().Is(paths::kErrNoUserDir));
}

// The real holders, with the Secret Service out of reach: the first run settles on the file, and
// a record naming the Secret Service then fails rather than falling back.
TEST(DefaultProtectorTest, UnreachableKeyringNamedByTheRecordFails) {
  TempDir tmp;
  // Only the config folder is set, and it lies in the temporary folder, so the master key file is
  // created there.
  const paths::Environment env{.xdg_config_home = (tmp.path() / "config").string()};
  const fs::path first = tmp.path() / "first";
  auto store = NewWithProtector(first, DefaultProtector(first, env));
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->Save("adk", Bytes(32, 5)).has_value());
  // The first save must record the chosen holder in the marker, in this exact form with the line
  // break.
  EXPECT_EQ(ToString(ReadFile(first / kMarkerFile)), "file\n");
  const fs::path key_file = tmp.path() / "config" / "Norvalet" / "keystore" / "master.key";
  EXPECT_EQ(ModeOf(key_file), 0600u);
  EXPECT_EQ(ModeOf(key_file.parent_path()), 0700u);

  const fs::path second = tmp.path() / "second";
  fs::create_directory(second);
  // Planted before the store exists, so the protector meets a choice already made and has no first
  // run in this folder.
  WriteFile(second / kMarkerFile, ToBytes("secret-service\n"));
  auto other = NewWithProtector(second, DefaultProtector(second, env));
  // Building the store succeeds all the same; the holder is needed only once something is to be
  // sealed.
  ASSERT_TRUE(other.has_value());
  Status refused = (*other)->Save("adk", Bytes(32, 5));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrHolderUnavailable)) << refused.error().Text();
  EXPECT_TRUE(refused.error().Text().starts_with("保护条目 adk: ")) << refused.error().Text();
  // The refused save added nothing: no entry, no temporary file, just the planted marker.
  EXPECT_EQ(ListDir(second), (std::vector<std::string>{std::string(kMarkerFile)}));
}

}  // namespace
}  // namespace norvalet::keystore
