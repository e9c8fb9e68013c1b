// Runs only under run_with_keyring.sh, which gives the program a keyring of its own.
#include "core/keystore/secret_service.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

#include "core/keystore/keystore.h"
#include "core/keystore/keystore_test_util.h"

namespace norvalet::keystore {
namespace {

using testutil::ListDir;
using testutil::ReadFile;
using testutil::TempDir;
namespace fs = std::filesystem;

// Has to match the holder's own schema, or the helpers below would clear and store a different
// item from the one the holder looks up.
const SecretSchema& Schema() {
  static const SecretSchema schema = {
      .name = SecretServiceKeyHolder::kSchemaName,
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{SecretServiceKeyHolder::kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return schema;
}

// The caller owns the table and has to unref it.
GHashTable* Attributes() {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>(SecretServiceKeyHolder::kAttribute),
                      const_cast<char*>(SecretServiceKeyHolder::kAttributeValue));
  return t;
}

// Clearing when no item matches returns false without setting err, so only err counts as a failure
// here.
void ClearItem() {
  GHashTable* attributes = Attributes();
  GError* err = nullptr;
  secret_password_clearv_sync(&Schema(), attributes, nullptr, &err);
  g_hash_table_unref(attributes);
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
}

// Writes under the holder's attributes but without its size rule, which lets a test plant an item
// that Load must refuse.
void StoreRaw(ByteView secret) {
  GHashTable* attributes = Attributes();
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* err = nullptr;
  secret_password_storev_binary_sync(&Schema(), attributes, SECRET_COLLECTION_DEFAULT, "test",
                                     value, nullptr, &err);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
}

class SecretServiceTest : public ::testing::Test {
 protected:
  // The order matters: ClearItem deletes the master key of whatever keyring answers, so the
  // environment guard comes first. A skip returns from SetUp and the test body does not run. After
  // the clear, each test starts with no key stored.
  void SetUp() override {
    const char* guard = std::getenv("NORVALET_TEST_KEYRING");
    // Only the exact value "1" passes; an unset variable or any other value skips.
    if (!guard || std::strcmp(guard, "1") != 0) {
      GTEST_SKIP() << "runs only inside run_with_keyring.sh, never against the user's keyring";
    }
    SecretServiceKeyHolder holder;
    if (Status reachable = holder.Reachable(); !reachable) {
      GTEST_SKIP() << "the Secret Service could not be started: " << reachable.error().Text();
    }
    ClearItem();
  }
};

TEST_F(SecretServiceTest, HolderKeepsOneKey) {
  SecretServiceKeyHolder holder;
  auto none = holder.Load();
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(none->has_value());

  auto made = holder.LoadOrCreate(DefaultRandom());
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_EQ(made->size(), kMasterKeySize);

  // A second holder shows that the key comes from the service and not from the object that made
  // it.
  SecretServiceKeyHolder later;
  auto loaded = later.Load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_TRUE(Equal((*loaded)->view(), made->view()));
  auto again = later.LoadOrCreate(DefaultRandom());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(Equal(again->view(), made->view())) << "an existing key is never replaced";
}

TEST_F(SecretServiceTest, DamagedItemIsAnError) {
  // 16 bytes is not kMasterKeySize, so the item is found but refused.
  StoreRaw(Bytes(16, 1));
  SecretServiceKeyHolder holder;
  auto loaded = holder.Load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().Is(kErrBadMasterKey));
  // LoadOrCreate has to pass on the error of its first Load instead of treating the damaged item
  // as absent.
  auto made = holder.LoadOrCreate(DefaultRandom());
  ASSERT_FALSE(made.has_value()) << "a damaged key is not silently replaced";
}

TEST_F(SecretServiceTest, StoreKeepsItsMasterKeyInTheKeyring) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "keys";
  // The place where a key file would appear if the store had not used the keyring.
  const fs::path config = paths::ConfigDir(paths::ProcessEnvironment()).value();
  {
    // The scope ends the first store before the folder is opened again, so the entry must be
    // readable from disk and keyring alone.
    auto store = New(dir);
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    Status saved = (*store)->Save("identity.sig", Bytes(32, 7));
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  }
  // The marker holds the holder's kName and a newline.
  EXPECT_EQ(ToString(ReadFile(dir / kMarkerFile)), "secret-service\n");
  EXPECT_FALSE(fs::exists(config / "keystore")) << "no key file beside the keyring";

  auto reopened = New(dir);
  ASSERT_TRUE(reopened.has_value());
  auto value = (*reopened)->Load("identity.sig");
  ASSERT_TRUE(value.has_value()) << value.error().Text();
  EXPECT_TRUE(Equal(value->view(), Bytes(32, 7)));

  // With the key gone from the keyring, the entries are not given up for a new key.
  ClearItem();
  // Opening still succeeds without the key; the loss shows only when an entry is loaded or saved.
  auto orphaned = New(dir);
  ASSERT_TRUE(orphaned.has_value());
  auto lost = (*orphaned)->Load("identity.sig");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().Is(kErrMasterKeyMissing)) << lost.error().Text();
  // Saving under a fresh master key would leave identity.sig sealed under a key that no longer
  // exists, so a new entry is refused as well.
  Status not_saved = (*orphaned)->Save("adk", Bytes(32, 1));
  EXPECT_TRUE(not_saved.error().Is(kErrMasterKeyMissing));
  // Neither failed call may have put a new key into the keyring or, as the next check shows, into
  // a file.
  EXPECT_FALSE(SecretServiceKeyHolder().Load()->has_value());
  EXPECT_FALSE(fs::exists(config / "keystore"));
  // The refused save leaves no trace of "adk"; the old entry and the marker stay.
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"identity.sig.bin", std::string(kMarkerFile)}));
}

}  // namespace
}  // namespace norvalet::keystore
