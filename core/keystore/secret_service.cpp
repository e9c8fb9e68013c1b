#include "core/keystore/secret_service.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

namespace norvalet::keystore {
namespace {

const SecretSchema& Schema() {
  static const SecretSchema schema = {
      .name = SecretServiceKeyHolder::kSchemaName,
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{SecretServiceKeyHolder::kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return schema;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

std::unique_ptr<GHashTable, HashTableUnref> Attributes() {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>(SecretServiceKeyHolder::kAttribute),
                      const_cast<char*>(SecretServiceKeyHolder::kAttributeValue));
  return std::unique_ptr<GHashTable, HashTableUnref>(t);
}

// Takes ownership of err.
Error FromGError(std::string_view op, GError* err) {
  std::string text = err && err->message ? err->message : "未知错误";
  if (err) g_error_free(err);
  return Error(fmt::format("Secret Service {}: {}", op, text));
}

}  // namespace

std::string SecretServiceKeyHolder::Location() const {
  return fmt::format("Secret Service（{}）", kSchemaName);
}

Status SecretServiceKeyHolder::Reachable() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!service) return Fail(FromGError("连接", err));
  g_object_unref(service);
  return Ok();
}

Result<std::optional<SecretBytes>> SecretServiceKeyHolder::Load() {
  GError* err = nullptr;
  auto attributes = Attributes();
  SecretValue* value =
      secret_password_lookupv_binary_sync(&Schema(), attributes.get(), nullptr, &err);
  if (err) {
    if (value) secret_value_unref(value);
    return Fail(FromGError("读取主密钥", err));
  }
  if (!value) return std::optional<SecretBytes>();
  gsize size = 0;
  const gchar* data = secret_value_get(value, &size);
  // libsecret keeps the value in memory it wipes on release.
  if (size != kMasterKeySize) {
    secret_value_unref(value);
    return Fail(Annotate(Error(kErrBadMasterKey), Location()));
  }
  SecretBytes key(ByteView(reinterpret_cast<const uint8_t*>(data), size));
  secret_value_unref(value);
  return std::optional<SecretBytes>(std::move(key));
}

Result<SecretBytes> SecretServiceKeyHolder::LoadOrCreate(Random& random) {
  ASSIGN_OR_RETURN(std::optional<SecretBytes> existing, Load());
  if (existing) return std::move(*existing);

  SecretBytes key(kMasterKeySize);
  RETURN_IF_ERROR(random.Fill(key.span()));
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                       "application/octet-stream");
  GError* err = nullptr;
  auto attributes = Attributes();
  gboolean stored =
      secret_password_storev_binary_sync(&Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                         "Norvalet 密钥存储主密钥", value, nullptr, &err);
  secret_value_unref(value);
  if (!stored) return Fail(FromGError("保存主密钥", err));
  // The service replaces an item with the same attributes, so a key stored by another process
  // at the same moment may have taken the place of ours: use what the service holds now.
  ASSIGN_OR_RETURN(std::optional<SecretBytes> held, Load());
  if (!held) return Fail(Annotate(Error(kErrMasterKeyMissing), Location()));
  return std::move(*held);
}

}  // namespace norvalet::keystore
