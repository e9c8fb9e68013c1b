/*
 * Seals and opens data under one master key, and settles which holder supplies that key. Protect
 * and Unprotect take the lock and ask MasterKey, which returns the cached key or reads the marker
 * file. With a marker, UseRecorded loads from the named holder and creates nothing; without one,
 * FirstRun obtains a key and then publishes the marker. The key is cached only once a marker
 * agrees with the holder it came from, so a failed attempt leaves nothing cached and the next call
 * starts again.
 */
#include "core/keystore/protector.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/keystore/file_util.h"
#include "core/keystore/secret_service.h"

namespace norvalet::keystore {
namespace fs = std::filesystem;
using detail::ErrnoError;

namespace {

constexpr uint8_t kSealVersion = 0x01;
constexpr size_t kNonceSize = crypto::kAeadNonceSize;
// 1 + 12 + 16 = 29 bytes: a 32-byte value seals to 61 bytes, and an empty one to 29.
constexpr size_t kSealOverhead = 1 + kNonceSize + crypto::kAeadTagSize;
// A marker holds one short holder name; anything longer is not ours.
constexpr size_t kMaxMarkerSize = 64;

void LogHolder(const MasterKeyHolder& holder) {
  log::Info("密钥存储的主密钥保管处", {{"holder", holder.Name()}, {"location", holder.Location()}});
}

}  // namespace

// --- FileKeyHolder ---------------------------------------------------------------------------

FileKeyHolder::FileKeyHolder(Result<fs::path> dir) : dir_(std::move(dir)) {}

std::string FileKeyHolder::Location() const {
  if (!dir_) return "文件（找不到配置目录）";
  return (*dir_ / kFileName).string();
}

// Tells only whether a folder could be determined. It does not touch the disk, so the folder may
// still be absent; LoadOrCreate makes it.
Status FileKeyHolder::Reachable() {
  if (!dir_) return Fail(dir_.error());
  return Ok();
}

// Only a file that does not exist counts as "no key". Any other read failure is an error, because
// LoadOrCreate takes nullopt as leave to make a new key.
Result<std::optional<SecretBytes>> FileKeyHolder::Load() {
  RETURN_IF_ERROR(Reachable());
  auto data = detail::ReadWholeFile(*dir_ / kFileName, /*follow_links=*/false, /*regular=*/true);
  if (!data) {
    if (detail::IsNotExist(data.error())) return std::optional<SecretBytes>();
    return Fail(Wrap(fmt::format("读取主密钥文件 {}", Location()), data.error()));
  }
  // A 31-byte file, say, is reported as damaged and left in place, not replaced by a fresh key.
  if (data->size() != kMasterKeySize) return Fail(Annotate(Error(kErrBadMasterKey), Location()));
  return std::optional<SecretBytes>(std::move(*data));
}

Result<SecretBytes> FileKeyHolder::LoadOrCreate(Random& random) {
  auto existing = Load();
  if (!existing) return Fail(existing.error());
  if (*existing) return std::move(**existing);

  // Load has succeeded, so Reachable has already established that dir_ holds a path.
  const fs::path& dir = *dir_;
  if (Status made = paths::CreatePrivateDirs(dir); !made) {
    return Fail(Wrap("创建主密钥目录", made.error()));
  }
  // The folder must be ours alone before a key goes into it.
  struct stat st;
  // With lstat a link to a folder shows up as a link and fails the directory check below; stat
  // would accept it.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(Wrap("创建主密钥目录", ErrnoError(errno)));
  if (!S_ISDIR(st.st_mode)) return Fail(Error(fmt::format("{} 不是目录", dir.string())));
  if (st.st_uid != ::geteuid()) {
    return Fail(Error(fmt::format("{} 不属于当前用户", dir.string())));
  }
  // Any group or other bit triggers the chmod: 0755 & 077 is 055, so the mode becomes 0700. A
  // folder already at 0700 gives 0 and is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Fail(Wrap("创建主密钥目录", ErrnoError("chmod", errno)));
  }

  SecretBytes key(kMasterKeySize);
  RETURN_IF_ERROR(random.Fill(key.span()));
  // The result has three outcomes: an error, true when this key was stored, and false when the
  // file already existed. On false the key generated here is dropped.
  auto created = detail::PublishNew(dir, kFileName, key);
  if (!created) return Fail(Wrap(fmt::format("创建主密钥文件 {}", Location()), created.error()));
  if (*created) return key;
  // Another process made the file first; its key is the one everybody uses.
  ASSIGN_OR_RETURN(std::optional<SecretBytes> theirs, Load());
  if (!theirs) return Fail(Annotate(Error(kErrMasterKeyMissing), Location()));
  return std::move(*theirs);
}

// --- MasterKeyProtector ----------------------------------------------------------------------

MasterKeyProtector::MasterKeyProtector(fs::path key_dir, std::unique_ptr<MasterKeyHolder> keyring,
                                       std::unique_ptr<MasterKeyHolder> file, Random& random)
    : key_dir_(std::move(key_dir)),
      keyring_(std::move(keyring)),
      file_(std::move(file)),
      random_(random) {}

// Writes the version at offset 0, the nonce at 1 to 12, and ciphertext with tag from 13 on. The
// name is authenticated but not stored, so the caller must supply it again to open the data.
Result<SecretBytes> MasterKeyProtector::Protect(ByteView data, std::string_view name) {
  // Held to the end of the call: the key pointer refers to key_, and random_ is shared between
  // callers. It also makes concurrent first uses look up the master key one at a time.
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(const SecretBytes* key, MasterKey());
  SecretBytes out(kSealOverhead + data.size());
  out[0] = kSealVersion;
  // The nonce must not repeat under one key, or the cipher loses its protection, so each seal
  // draws a new one.
  RETURN_IF_ERROR(random_.Fill(out.span().subspan(1, kNonceSize)));
  crypto::Aead aead;
  RETURN_IF_ERROR(aead.Seal(*key, out.view().subspan(1, kNonceSize), data, AsBytes(name),
                            out.span().subspan(1 + kNonceSize)));
  return out;
}

Result<SecretBytes> MasterKeyProtector::Unprotect(ByteView sealed, std::string_view name) {
  // The length test comes first, so an empty input is never indexed and the subtraction below
  // cannot wrap. 28 bytes are refused; 29 are the sealed form of an empty value. Malformed input
  // fails before a holder is consulted.
  if (sealed.size() < kSealOverhead || sealed[0] != kSealVersion) return Fail(kErrSealedFormat);
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(const SecretBytes* key, MasterKey());
  SecretBytes out(sealed.size() - kSealOverhead);
  crypto::Aead aead;
  RETURN_IF_ERROR(aead.Open(*key, sealed.subspan(1, kNonceSize), sealed.subspan(1 + kNonceSize),
                            AsBytes(name), out.span()));
  return out;
}

// Returns null for an unknown name and also for a holder that was not supplied, so a marker naming
// an absent keyring ends as kErrBadMarker in UseRecorded.
MasterKeyHolder* MasterKeyProtector::HolderNamed(std::string_view name) {
  if (keyring_ && name == keyring_->Name()) return keyring_.get();
  if (file_ && name == file_->Name()) return file_.get();
  return nullptr;
}

namespace {

// Returns nullopt only when the file does not exist. An empty file is still a record, so it leads
// to UseRecorded and not to a first run.
Result<std::optional<std::string>> ReadMarker(const fs::path& key_dir) {
  auto data = detail::ReadWholeFile(key_dir / kMarkerFile, /*follow_links=*/false,
                                    /*regular=*/true);
  if (!data) {
    if (detail::IsNotExist(data.error())) return std::optional<std::string>();
    return Fail(Wrap("读取主密钥保管处的记录", data.error()));
  }
  if (data->size() > kMaxMarkerSize) return Fail(kErrBadMarker);
  // Trimming removes the newline that FirstRun writes: "file\n" becomes "file", which can then be
  // compared with a holder's name.
  return std::optional<std::string>(std::string(TrimSpace(ToString(data->view()))));
}

}  // namespace

// The caller must hold mu_. The returned pointer stays valid for the protector's life, because
// key_ is assigned only while it is empty.
Result<const SecretBytes*> MasterKeyProtector::MasterKey() {
  if (key_) return &*key_;
  ASSIGN_OR_RETURN(std::optional<std::string> marker, ReadMarker(key_dir_));
  if (!marker) return FirstRun();
  return UseRecorded(*marker);
}

Result<const SecretBytes*> MasterKeyProtector::UseRecorded(std::string_view recorded) {
  MasterKeyHolder* holder = HolderNamed(recorded);
  if (!holder) return Fail(Annotate(Error(kErrBadMarker), Quote(recorded)));
  // The recorded holder or nothing: another holder would mean a second key.
  if (Status reachable = holder->Reachable(); !reachable) {
    return Fail(
        Join(Annotate(Error(kErrHolderUnavailable), holder->Location()), reachable.error()));
  }
  // Load and not LoadOrCreate: a new key could not open the entries sealed under the lost one.
  ASSIGN_OR_RETURN(std::optional<SecretBytes> key, holder->Load());
  if (!key) return Fail(Annotate(Error(kErrMasterKeyMissing), holder->Location()));
  key_ = std::move(*key);
  LogHolder(*holder);
  return &*key_;
}

// The key is stored before the marker is published. If the run stops in between, the next first
// run asks LoadOrCreate again and can pick up the key already kept, whereas a marker written first
// could name a holder without a key.
Result<const SecretBytes*> MasterKeyProtector::FirstRun() {
  // Entries without a record were sealed under a key this run cannot know; a new key would leave
  // them unreadable for good.
  ASSIGN_OR_RETURN(std::vector<std::string> entries, detail::ListEntries(key_dir_));
  if (!entries.empty()) return Fail(kErrMarkerMissing);

  MasterKeyHolder* holder = nullptr;
  std::optional<SecretBytes> key;
  // A keyring that is unreachable or cannot supply a key is logged and passed over. This is
  // allowed only here, while no holder is recorded.
  if (keyring_) {
    if (Status reachable = keyring_->Reachable(); !reachable) {
      log::Info("Secret Service 不可用，主密钥保存在文件中", {{"error", reachable.error()}});
    } else if (auto held = keyring_->LoadOrCreate(random_); !held) {
      log::Warn("Secret Service 无法保存主密钥，主密钥保存在文件中", {{"error", held.error()}});
    } else {
      holder = keyring_.get();
      key = std::move(*held);
    }
  }
  if (!holder) {
    // The file is the last choice, so its errors end the call, and no marker is written.
    if (!file_) return Fail(kErrHolderUnavailable);
    if (Status reachable = file_->Reachable(); !reachable) {
      return Fail(
          Join(Annotate(Error(kErrHolderUnavailable), file_->Location()), reachable.error()));
    }
    ASSIGN_OR_RETURN(SecretBytes made, file_->LoadOrCreate(random_));
    holder = file_.get();
    key = std::move(made);
  }

  const std::string record = fmt::format("{}\n", holder->Name());
  auto recorded = detail::PublishNew(key_dir_, kMarkerFile, AsBytes(record));
  if (!recorded) return Fail(Wrap("记录主密钥保管处", recorded.error()));
  if (!*recorded) {
    // Another process recorded its holder first; follow its choice.
    ASSIGN_OR_RETURN(std::optional<std::string> marker, ReadMarker(key_dir_));
    if (!marker) return Fail(kErrMarkerMissing);
    // The key obtained above is dropped in favour of the recorded holder's. If this run used the
    // keyring but the other recorded "file", the key in the file is the one cached.
    return UseRecorded(*marker);
  }
  key_ = std::move(key);
  LogHolder(*holder);
  return &*key_;
}

std::unique_ptr<DataProtector> DefaultProtector(const fs::path& key_dir,
                                                const paths::Environment& env) {
  Result<fs::path> file_dir = paths::ConfigDir(env);
  // When no folder was found, the error is passed on into the file holder. Only the fallback
  // becomes unreachable; the Secret Service can still be used.
  if (file_dir) *file_dir /= "keystore";
  return std::make_unique<MasterKeyProtector>(key_dir, std::make_unique<SecretServiceKeyHolder>(),
                                              std::make_unique<FileKeyHolder>(std::move(file_dir)));
}

}  // namespace norvalet::keystore
