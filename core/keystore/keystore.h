// The account's and the devices' private keys and the account data key on disk: one file
// "<name>.bin" per entry in the key directory, each holding the byte 0x01 and the value, sealed
// for the signed-in user by a DataProtector. Writes go through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/keystore/protector.h"
#include "core/paths/paths.h"

namespace norvalet::keystore {

inline const ErrorKind kErrInvalidName{"keystore: 无效的密钥条目名"};
inline const ErrorKind kErrKeyLength{"keystore: 密钥长度必须为 32 字节"};
inline const ErrorKind kErrNotFound{"keystore: 密钥条目不存在"};
inline const ErrorKind kErrBadFormat{"keystore: 密钥条目的存储格式无法识别"};
inline const ErrorKind kErrTooLarge{"keystore: 条目超过数据保护长度限制"};
inline const ErrorKind kErrNoDefaultDir{"keystore: 数据目录未设置为绝对路径"};

inline constexpr std::string_view kEntryADK = "adk";
inline constexpr std::string_view kEntryIdentitySig = "identity.sig";
inline constexpr std::string_view kEntryIdentityDH = "identity.dh";
inline constexpr std::string_view kEntrySessionToken = "session.token";
inline constexpr std::string_view kEntryPreviousOwner = "previous.owner";
// Followed by a device ID in 32 lower-case hex digits.
inline constexpr std::string_view kEntryDeviceSigPrefix = "device.sig.";
inline constexpr std::string_view kEntryDeviceDHPrefix = "device.dh.";

inline constexpr size_t kKeySize = 32;

// Every operation takes the store's one mutex for its whole run. Values come back as fresh
// buffers that wipe themselves.
class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // Creates or replaces the entry.
  virtual Status Save(std::string_view name, ByteView value) = 0;
  // A missing entry fails with kErrNotFound.
  virtual Result<SecretBytes> Load(std::string_view name) = 0;
  // Like Load, but a missing entry answers nullopt without error.
  virtual Result<std::optional<SecretBytes>> LoadIfPresent(std::string_view name) = 0;
  // Removes every valid entry file; other files stay.
  virtual Status DeleteAll() = 0;
  // The stored prekey IDs of one device, ascending.
  virtual Result<std::vector<uint32_t>> SignedPrekeyIDs(const ID16& device_id) = 0;
  // Removes the device's prekey entries except the kept IDs.
  virtual Status DeleteSignedPrekeys(const ID16& device_id, std::span<const uint32_t> keep) = 0;
  // Whether the entry's file is there (its content is not checked).
  virtual Result<bool> Exists(std::string_view name) = 0;
  // Removes one entry; a missing entry is no error.
  virtual Status Delete(std::string_view name) = 0;
};

// The store over directory (created 0700 with its parents), sealing with DefaultProtector. An
// empty directory means DefaultDirectory of the process environment.
Result<std::unique_ptr<KeyStore>> New(const std::filesystem::path& directory);
// The same with a given protector.
Result<std::unique_ptr<KeyStore>> NewWithProtector(const std::filesystem::path& directory,
                                                   std::unique_ptr<DataProtector> protector);

// The "keys" folder of the data directory, which must be absolute.
Result<std::filesystem::path> DefaultDirectory(const paths::Environment& env);

// "spk." + device ID + "." + prekey ID.
std::string SignedPrekey(uint32_t prekey_id, const ID16& device_id);

// The entry-name rule: one of the fixed names, "device.sig." or "device.dh." and a device ID,
// or "spk.", a device ID, "." and a prekey ID written as its canonical decimal.
Status ValidateAccount(std::string_view name);
// "session.token" may have any length; every other value is exactly 32 bytes.
Status ValidateLength(std::string_view name, size_t length);

}  // namespace norvalet::keystore
