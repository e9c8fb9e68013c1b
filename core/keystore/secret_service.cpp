/*
 * Looks up, creates and checks the master key through function pointers taken from a library
 * loaded at run time. Reachable, Load and LoadOrCreate each begin with Library(), so a library
 * that cannot be loaded comes back as an ordinary connection error. LoadOrCreate runs Load, stores
 * random bytes only if nothing was found, then runs Load again and returns that answer. The holder
 * caches nothing between calls.
 */
#include "core/keystore/secret_service.h"

#include <fmt/format.h>

#include <memory>

#include "core/keystore/secret_library.h"

namespace norvalet::keystore {
namespace {

// With SECRET_SCHEMA_NONE the schema name takes part in the match, so changing it or the attribute
// makes stored keys impossible to find.
const SecretSchema& Schema() {
  static const SecretSchema schema = {
      .name = SecretServiceKeyHolder::kSchemaName,
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{SecretServiceKeyHolder::kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return schema;
}

// The library, or why the service cannot be reached without it.
Result<const SecretLibrary*> Library() {
  auto lib = LoadSecretLibrary();
  if (!lib) return Fail(Error(fmt::format("Secret Service 连接: {}", lib.error().Text())));
  return lib;
}

// Carries the function table because g_hash_table_unref is not linked; the table is a static of
// LoadSecretLibrary and outlives the deleter.
struct HashTableUnref {
  const SecretLibrary* lib;
  void operator()(GHashTable* t) const { lib->hash_table_unref(t); }
};

// The hash table has no destroy functions and stores the pointers as given. Both strings are
// static constants, so the casts only satisfy the signature and the unref frees the table alone.
std::unique_ptr<GHashTable, HashTableUnref> Attributes(const SecretLibrary& lib) {
  GHashTable* t = lib.hash_table_new(lib.str_hash, lib.str_equal);
  lib.hash_table_insert(t, const_cast<char*>(SecretServiceKeyHolder::kAttribute),
                        const_cast<char*>(SecretServiceKeyHolder::kAttributeValue));
  return std::unique_ptr<GHashTable, HashTableUnref>(t, HashTableUnref{&lib});
}

// Takes ownership of err.
Error FromGError(const SecretLibrary& lib, std::string_view op, GError* err) {
  // The message belongs to err and has to be copied before err is freed.
  std::string text = err && err->message ? err->message : "未知错误";
  if (err) lib.error_free(err);
  return Error(fmt::format("Secret Service {}: {}", op, text));
}

}  // namespace

std::string SecretServiceKeyHolder::Location() const {
  return fmt::format("Secret Service（{}）", kSchemaName);
}

Status SecretServiceKeyHolder::Reachable() {
  ASSIGN_OR_RETURN(const SecretLibrary* lib, Library());
  GError* err = nullptr;
  SecretService* service = lib->service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!service) return Fail(FromGError(*lib, "连接", err));
  lib->object_unref(service);
  return Ok();
}

Result<std::optional<SecretBytes>> SecretServiceKeyHolder::Load() {
  ASSIGN_OR_RETURN(const SecretLibrary* lib, Library());
  GError* err = nullptr;
  auto attributes = Attributes(*lib);
  SecretValue* value = lib->lookup_binary_sync(&Schema(), attributes.get(), nullptr, &err);
  if (err) {
    if (value) lib->value_unref(value);
    return Fail(FromGError(*lib, "读取主密钥", err));
  }
  // Null without an error means that no item matched. Only this answer lets LoadOrCreate make a
  // new key.
  if (!value) return std::optional<SecretBytes>();
  gsize size = 0;
  const gchar* data = lib->value_get(value, &size);
  // libsecret keeps the value in memory it wipes on release.
  if (size != kMasterKeySize) {
    // A wrong size is an error and not an empty result, otherwise LoadOrCreate would overwrite the
    // item.
    lib->value_unref(value);
    return Fail(Annotate(Error(kErrBadMasterKey), Location()));
  }
  SecretBytes key(ByteView(reinterpret_cast<const uint8_t*>(data), size));
  lib->value_unref(value);
  return std::optional<SecretBytes>(std::move(key));
}

Result<SecretBytes> SecretServiceKeyHolder::LoadOrCreate(Random& random) {
  ASSIGN_OR_RETURN(std::optional<SecretBytes> existing, Load());
  if (existing) return std::move(*existing);
  ASSIGN_OR_RETURN(const SecretLibrary* lib, Library());

  SecretBytes key(kMasterKeySize);
  RETURN_IF_ERROR(random.Fill(key.span()));
  SecretValue* value = lib->value_new(reinterpret_cast<const gchar*>(key.data()),
                                      static_cast<gssize>(key.size()), "application/octet-stream");
  GError* err = nullptr;
  auto attributes = Attributes(*lib);
  gboolean stored = lib->store_binary_sync(&Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           "Norvalet 密钥存储主密钥", value, nullptr, &err);
  // Released before the result is checked, so both outcomes drop it.
  lib->value_unref(value);
  if (!stored) return Fail(FromGError(*lib, "保存主密钥", err));
  // The service replaces an item with the same attributes, so a key stored by another process
  // at the same moment may have taken the place of ours: use what the service holds now.
  ASSIGN_OR_RETURN(std::optional<SecretBytes> held, Load());
  if (!held) return Fail(Annotate(Error(kErrMasterKeyMissing), Location()));
  return std::move(*held);
}

}  // namespace norvalet::keystore
