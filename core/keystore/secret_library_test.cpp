#include "core/keystore/secret_library.h"

#include <gtest/gtest.h>

namespace norvalet::keystore {
namespace {

// This program does not link libsecret (nor does the core), so the core's own way of finding it
// is what runs here.
TEST(SecretLibraryTest, LoadsOnFirstUseAndResolvesEveryFunction) {
  auto lib = LoadSecretLibrary();
  ASSERT_TRUE(lib.has_value()) << lib.error().Text();
  const SecretLibrary& l = **lib;
  for (const void* f :
       {reinterpret_cast<const void*>(l.service_get_sync),
        reinterpret_cast<const void*>(l.lookup_binary_sync),
        reinterpret_cast<const void*>(l.store_binary_sync),
        reinterpret_cast<const void*>(l.value_new), reinterpret_cast<const void*>(l.value_get),
        reinterpret_cast<const void*>(l.value_unref), reinterpret_cast<const void*>(l.object_unref),
        reinterpret_cast<const void*>(l.hash_table_new),
        reinterpret_cast<const void*>(l.hash_table_insert),
        reinterpret_cast<const void*>(l.hash_table_unref),
        reinterpret_cast<const void*>(l.str_hash), reinterpret_cast<const void*>(l.str_equal),
        reinterpret_cast<const void*>(l.error_free)}) {
    EXPECT_NE(f, nullptr);
  }
  auto again = LoadSecretLibrary();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *lib);
}

}  // namespace
}  // namespace norvalet::keystore
