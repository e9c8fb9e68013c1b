// Sealing of key-store entries for the signed-in user. The entries are sealed with
// ChaCha20-Poly1305 under one per-user master key; which holder keeps that key (the Secret
// Service, or a private file in the user's configuration folder) is recorded in the key
// directory, so that a later run uses the same holder or fails, and never makes a second key
// that would orphan the entries sealed under the first.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/secret.h"
#include "core/paths/paths.h"

namespace norvalet::keystore {

inline const ErrorKind kErrSealedFormat{"keystore: 受保护数据的格式无效"};
inline const ErrorKind kErrBadMasterKey{"keystore: 主密钥已损坏"};
inline const ErrorKind kErrMasterKeyMissing{"keystore: 找不到主密钥"};
inline const ErrorKind kErrHolderUnavailable{"keystore: 主密钥的保管处不可用"};
inline const ErrorKind kErrBadMarker{"keystore: 无法识别主密钥保管处的记录"};
inline const ErrorKind kErrMarkerMissing{"keystore: 密钥目录中已有条目，但缺少主密钥保管处的记录"};

// The file in the key directory that names the master key's holder.
inline constexpr std::string_view kMarkerFile = "master-key-location";
inline constexpr size_t kMasterKeySize = 32;

// Seals bytes so that only the same user can open them, bound to a name that must be given again
// to open them. Thread-safe.
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // The sealed form is not secret, but callers wipe it like the rest of an entry.
  virtual Result<SecretBytes> Protect(ByteView data, std::string_view name) = 0;
  virtual Result<SecretBytes> Unprotect(ByteView sealed, std::string_view name) = 0;
};

// One place that can keep the master key.
class MasterKeyHolder {
 public:
  virtual ~MasterKeyHolder() = default;
  // How the marker names this holder.
  virtual std::string_view Name() const = 0;
  // Where the key is kept, for the log and for errors.
  virtual std::string Location() const = 0;
  // Ok when the holder can be used now.
  virtual Status Reachable() = 0;
  // The kept key, or nullopt when the holder keeps none.
  virtual Result<std::optional<SecretBytes>> Load() = 0;
  // The kept key; a new one is stored first when none is kept. A key that another process
  // stores meanwhile is kept rather than replaced where the holder allows it.
  virtual Result<SecretBytes> LoadOrCreate(Random& random) = 0;
};

// The key as 32 raw bytes in "master.key" of a folder the holder keeps owner-only (0700).
class FileKeyHolder final : public MasterKeyHolder {
 public:
  static constexpr std::string_view kName = "file";
  static constexpr std::string_view kFileName = "master.key";

  // An error in place of the folder (no configuration folder can be found) makes the holder
  // unreachable with that error.
  explicit FileKeyHolder(Result<std::filesystem::path> dir);

  std::string_view Name() const override { return kName; }
  std::string Location() const override;
  Status Reachable() override;
  Result<std::optional<SecretBytes>> Load() override;
  Result<SecretBytes> LoadOrCreate(Random& random) override;

 private:
  Result<std::filesystem::path> dir_;
};

// Seals with ChaCha20-Poly1305 under the master key: version byte 1, a random 12-byte nonce,
// then ciphertext and tag, with the name as associated data. The master key is found on first
// use and kept for the life of the protector.
class MasterKeyProtector final : public DataProtector {
 public:
  // keyring may be null where no Secret Service is supported. The file holder is the fallback of
  // a first run only.
  MasterKeyProtector(std::filesystem::path key_dir, std::unique_ptr<MasterKeyHolder> keyring,
                     std::unique_ptr<MasterKeyHolder> file, Random& random = DefaultRandom());

  Result<SecretBytes> Protect(ByteView data, std::string_view name) override;
  Result<SecretBytes> Unprotect(ByteView sealed, std::string_view name) override;

 private:
  Result<const SecretBytes*> MasterKey();
  Result<const SecretBytes*> UseRecorded(std::string_view recorded);
  Result<const SecretBytes*> FirstRun();
  MasterKeyHolder* HolderNamed(std::string_view name);

  const std::filesystem::path key_dir_;
  const std::unique_ptr<MasterKeyHolder> keyring_;
  const std::unique_ptr<MasterKeyHolder> file_;
  Random& random_;
  std::mutex mu_;
  std::optional<SecretBytes> key_;
};

// The protector of a real run: the Secret Service, else a file in ConfigDir(env)/"keystore".
std::unique_ptr<DataProtector> DefaultProtector(const std::filesystem::path& key_dir,
                                                const paths::Environment& env);

}  // namespace norvalet::keystore
