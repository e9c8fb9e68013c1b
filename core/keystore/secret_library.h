// libsecret, loaded on first use rather than linked. Linking it brings GLib, GObject and GIO
// with it, a dozen libraries the dynamic loader maps and relocates at every start of the core,
// although the key store asks the Secret Service for its master key only when a profile is
// opened, and a machine without a keyring never needs them at all.
#pragma once

#include <libsecret/secret.h>

#include "core/base/error.h"

namespace norvalet::keystore {

// The functions the key holder calls, with the library's own signatures.
struct SecretLibrary {
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_password_lookupv_binary_sync) lookup_binary_sync;
  decltype(&::secret_password_storev_binary_sync) store_binary_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_error_free) error_free;
};

// Loads the library once, on the first call; the same answer ever after. It stays loaded for
// the life of the process, as GLib's types cannot be unloaded.
Result<const SecretLibrary*> LoadSecretLibrary();

}  // namespace norvalet::keystore
