#include "core/keystore/secret_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>

namespace norvalet::keystore {
namespace {

// The library's run-time name; the major version is its interface.
constexpr const char* kLibraryName = "libsecret-1.so.0";

template <class F>
bool Resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

Result<SecretLibrary> Open() {
  // Local: its GLib must not stand in for symbols of anything loaded later.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Fail(Error(fmt::format("无法加载 {}: {}", kLibraryName, why ? why : "未知错误")));
  }
  // Symbols of its dependencies (GLib, GObject) are found through its handle too.
  SecretLibrary lib{};
  std::string missing;
  Resolve(handle, "secret_service_get_sync", lib.service_get_sync, missing);
  Resolve(handle, "secret_password_lookupv_binary_sync", lib.lookup_binary_sync, missing);
  Resolve(handle, "secret_password_storev_binary_sync", lib.store_binary_sync, missing);
  Resolve(handle, "secret_value_new", lib.value_new, missing);
  Resolve(handle, "secret_value_get", lib.value_get, missing);
  Resolve(handle, "secret_value_unref", lib.value_unref, missing);
  Resolve(handle, "g_object_unref", lib.object_unref, missing);
  Resolve(handle, "g_hash_table_new", lib.hash_table_new, missing);
  Resolve(handle, "g_hash_table_insert", lib.hash_table_insert, missing);
  Resolve(handle, "g_hash_table_unref", lib.hash_table_unref, missing);
  Resolve(handle, "g_str_hash", lib.str_hash, missing);
  Resolve(handle, "g_str_equal", lib.str_equal, missing);
  Resolve(handle, "g_error_free", lib.error_free, missing);
  if (!missing.empty()) {
    // Nothing of it has run yet, so it can go again.
    ::dlclose(handle);
    return Fail(Error(fmt::format("{} 缺少函数 {}", kLibraryName, missing)));
  }
  return lib;
}

}  // namespace

Result<const SecretLibrary*> LoadSecretLibrary() {
  static std::once_flag once;
  static std::optional<Result<SecretLibrary>> loaded;
  std::call_once(once, [] { loaded.emplace(Open()); });
  if (!*loaded) return Fail(loaded->error());
  return &loaded->value();
}

}  // namespace norvalet::keystore
