// The master key kept as a secret of the freedesktop Secret Service (GNOME Keyring, KWallet),
// through libsecret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/keystore/protector.h"

namespace norvalet::keystore {

class SecretServiceKeyHolder final : public MasterKeyHolder {
 public:
  static constexpr std::string_view kName = "secret-service";
  // The item's schema and its one attribute, which together find the key.
  static constexpr const char* kSchemaName = "org.norvalet.KeyStore";
  static constexpr const char* kAttribute = "purpose";
  static constexpr const char* kAttributeValue = "master-key";

  std::string_view Name() const override { return kName; }
  std::string Location() const override;
  // Opens a session with the service, which fails when none runs or can be started.
  Status Reachable() override;
  Result<std::optional<SecretBytes>> Load() override;
  Result<SecretBytes> LoadOrCreate(Random& random) override;
};

}  // namespace norvalet::keystore
