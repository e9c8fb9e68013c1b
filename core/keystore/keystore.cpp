/*
 * Keeps secrets as sealed files in a single directory. Save puts a version byte before the value,
 * has the protector seal the result under the entry's name and passes it to WriteLocked, which
 * moves it into place by rename; Load undoes those steps in reverse and checks the version and
 * length again. A name given by a caller passes ValidateAccount before it becomes a path, which
 * keeps it inside the directory. Public operations run under mu_, and helpers ending in Locked
 * expect it to be held. New and NewWithProtector create the directory before they build the store.
 */
#include "core/keystore/keystore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/base/codec.h"
#include "core/keystore/file_util.h"

namespace norvalet::keystore {
namespace fs = std::filesystem;
using detail::ErrnoError;

namespace {

constexpr uint8_t kEntryVersion = 0x01;
constexpr std::string_view kSuffix = ".bin";
constexpr std::string_view kPrekeyPrefix = "spk.";
// The data-protection interface the format comes from takes 32-bit lengths.
constexpr uint64_t kMaxProtected = std::numeric_limits<uint32_t>::max();

// These names must match in full; device and prekey names are matched by pattern in
// ValidateAccount.
constexpr std::array<std::string_view, 5> kFixedNames = {
    kEntryADK, kEntryIdentitySig, kEntryIdentityDH, kEntrySessionToken, kEntryPreviousOwner};

// Upper-case hex is refused, so one device ID has one spelling and therefore one file name.
bool IsDeviceID(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Accepts only the spelling that SignedPrekey prints: "0" and "10" pass, while "", "00" and "007"
// do not. DeleteSignedPrekeys compares whole names as text and relies on each ID having a single
// form.
std::optional<uint32_t> ParseCanonicalU32(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // 4294967295 still fits; for 4294967296 from_chars reports a range error, so the ID is refused
  // and does not wrap to 0.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The closing dot belongs to the prefix, so cutting off the prefix length leaves just the decimal
// ID.
std::string PrekeyPrefix(const ID16& device_id) {
  return fmt::format("{}{}.", kPrekeyPrefix, HexEncode(device_id));
}

// The name is handed to the protector together with the bytes, and UnprotectEntry must be given
// the same one.
Result<SecretBytes> ProtectEntry(DataProtector& protector, ByteView plain, std::string_view name) {
  if (plain.size() > kMaxProtected) return Fail(kErrTooLarge);
  return protector.Protect(plain, name);
}

Result<SecretBytes> UnprotectEntry(DataProtector& protector, ByteView sealed,
                                   std::string_view name) {
  if (sealed.size() > kMaxProtected) return Fail(kErrTooLarge);
  return protector.Unprotect(sealed, name);
}

class DirKeyStore final : public KeyStore {
 public:
  DirKeyStore(fs::path dir, std::unique_ptr<DataProtector> protector)
      : dir_(std::move(dir)), protector_(std::move(protector)) {}

  Status Save(std::string_view name, ByteView value) override;
  Result<SecretBytes> Load(std::string_view name) override;
  Result<std::optional<SecretBytes>> LoadIfPresent(std::string_view name) override;
  Status DeleteAll() override;
  Result<std::vector<uint32_t>> SignedPrekeyIDs(const ID16& device_id) override;
  Status DeleteSignedPrekeys(const ID16& device_id, std::span<const uint32_t> keep) override;
  Result<bool> Exists(std::string_view name) override;
  Status Delete(std::string_view name) override;

 private:
  fs::path EntryPath(std::string_view name) const {
    return dir_ / fmt::format("{}{}", name, kSuffix);
  }
  Result<SecretBytes> LoadLocked(std::string_view name);
  Status WriteLocked(std::string_view name, ByteView sealed);
  // Stops at the first removal that fails, leaving the remaining files.
  template <class Pred>
  Status RemoveEntriesLocked(Pred remove);

  const fs::path dir_;
  const std::unique_ptr<DataProtector> protector_;
  // Held across the file work too. A std::mutex cannot be locked again by its holder, so code
  // running under it calls the Locked helpers and not Load or another public method.
  std::mutex mu_;
};

// Both checks come before the lock and the protector, so a refused name or length leaves the disk
// untouched.
Status DirKeyStore::Save(std::string_view name, ByteView value) {
  RETURN_IF_ERROR(ValidateAccount(name));
  RETURN_IF_ERROR(ValidateLength(name, value.size()));
  std::lock_guard lock(mu_);
  SecretBytes sealed;
  {
    // A 32-byte key becomes 33 bytes: the version, then the value. The inner scope ends the life
    // of this clear-text buffer before the file is written.
    SecretBytes plain(1 + value.size());
    plain[0] = kEntryVersion;
    // An empty session token has nothing to copy, and memcpy wants valid pointers even for a
    // length of zero.
    if (!value.empty()) std::memcpy(plain.data() + 1, value.data(), value.size());
    auto protected_bytes = ProtectEntry(*protector_, plain, name);
    if (!protected_bytes) {
      return Fail(Wrap(fmt::format("保护条目 {}", name), protected_bytes.error()));
    }
    sealed = std::move(*protected_bytes);
  }
  return WriteLocked(name, sealed);
}

// Only the rename touches the entry's final name, so a reader finds either the old file or the
// complete new one, and a failure before it leaves the old entry in place.
Status DirKeyStore::WriteLocked(std::string_view name, ByteView sealed) {
  // The temporary file sits in the key directory because rename cannot cross file systems.
  // mkostemp replaces the X characters in tmp and creates the file with mode 0600.
  std::string tmp = (dir_ / ".key-XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(Wrap("创建密钥文件", ErrnoError(errno)));

  std::vector<Error> write_errors;
  if (Status w = detail::WriteAll(fd, sealed); !w) write_errors.push_back(w.error());
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file. fsync and close run even after a failed write, so the descriptor is released
  // and every error is reported together.
  if (::fsync(fd) != 0) write_errors.push_back(ErrnoError("fsync", errno));
  if (::close(fd) != 0) write_errors.push_back(ErrnoError("close", errno));

  Status result = Ok();
  bool renamed = false;
  if (!write_errors.empty()) {
    result = Fail(Wrap(fmt::format("写入条目 {}", name), JoinLines(write_errors)));
  } else if (::rename(tmp.c_str(), EntryPath(name).c_str()) != 0) {
    result = Fail(Wrap(fmt::format("替换条目 {}", name), ErrnoError(errno)));
  } else {
    renamed = true;
    // Without this the new entry may be lost on power failure even though Save succeeded.
    if (Status synced = detail::SyncDir(dir_); !synced) {
      // The new value is already in place here; the error says only that its survival of a power
      // failure is not assured.
      result = Fail(Wrap("同步密钥目录", synced.error()));
    }
  }
  // After a rename the temporary name no longer exists. Without one, result already holds an
  // error, and the unlink error is joined to it.
  if (!renamed && ::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    result = Fail(Join(result.error(), Wrap("删除临时文件", ErrnoError(errno))));
  }
  return result;
}

Result<SecretBytes> DirKeyStore::Load(std::string_view name) {
  RETURN_IF_ERROR(ValidateAccount(name));
  std::lock_guard lock(mu_);
  return LoadLocked(name);
}

Result<SecretBytes> DirKeyStore::LoadLocked(std::string_view name) {
  auto file = detail::ReadWholeFile(EntryPath(name), /*follow_links=*/true, /*regular=*/false);
  if (!file) {
    // LoadIfPresent looks for this kind to answer nullopt; other read failures remain errors.
    if (detail::IsNotExist(file.error())) return Fail(Wrap(name, Error(kErrNotFound)));
    return Fail(Wrap(fmt::format("读取条目 {}", name), file.error()));
  }
  auto plain = UnprotectEntry(*protector_, *file, name);
  if (!plain) return Fail(Wrap(fmt::format("解密条目 {}", name), plain.error()));
  // The emptiness test has to come first, because the version is read from index 0.
  if (plain->empty() || (*plain)[0] != kEntryVersion) {
    return Fail(Wrap(fmt::format("解密条目 {}", name), Error(kErrBadFormat)));
  }
  SecretBytes value(plain->view().subspan(1));
  // A file can open correctly and still hold a value of the wrong size, such as 31 bytes for
  // "adk".
  if (Status length = ValidateLength(name, value.size()); !length) {
    value.Clear();
    return Fail(length.error());
  }
  return value;
}

Result<std::optional<SecretBytes>> DirKeyStore::LoadIfPresent(std::string_view name) {
  // Load takes mu_ itself, so this method must not hold it.
  auto value = Load(name);
  if (!value) {
    if (value.error().Is(kErrNotFound)) return std::optional<SecretBytes>();
    return Fail(value.error());
  }
  return std::optional<SecretBytes>(std::move(*value));
}

// Works through a list of names taken beforehand; they lack the suffix, which EntryPath adds
// again. A file that vanished in the meantime counts as removed.
template <class Pred>
Status DirKeyStore::RemoveEntriesLocked(Pred remove) {
  ASSIGN_OR_RETURN(std::vector<std::string> names, detail::ListEntries(dir_));
  for (const std::string& name : names) {
    if (!remove(name)) continue;
    if (::unlink(EntryPath(name).c_str()) != 0 && errno != ENOENT) {
      return Fail(Wrap(fmt::format("删除条目 {}", name), ErrnoError(errno)));
    }
  }
  return Ok();
}

Status DirKeyStore::DeleteAll() {
  std::lock_guard lock(mu_);
  return RemoveEntriesLocked([](const std::string&) { return true; });
}

Result<std::vector<uint32_t>> DirKeyStore::SignedPrekeyIDs(const ID16& device_id) {
  const std::string prefix = PrekeyPrefix(device_id);
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(std::vector<std::string> names, detail::ListEntries(dir_));
  std::vector<uint32_t> ids;
  for (const std::string& name : names) {
    if (!name.starts_with(prefix)) continue;
    if (auto id = ParseCanonicalU32(std::string_view(name).substr(prefix.size()))) {
      ids.push_back(*id);
    }
  }
  // Directory order is unspecified; sorting as numbers puts 2 before 10.
  std::sort(ids.begin(), ids.end());
  return ids;
}

Status DirKeyStore::DeleteSignedPrekeys(const ID16& device_id, std::span<const uint32_t> keep) {
  const std::string prefix = PrekeyPrefix(device_id);
  // Holds full entry names to compare with the listing. With an empty keep, all prekeys of the
  // device go.
  std::unordered_set<std::string> kept;
  for (uint32_t id : keep) kept.insert(SignedPrekey(id, device_id));
  std::lock_guard lock(mu_);
  return RemoveEntriesLocked(
      [&](const std::string& name) { return name.starts_with(prefix) && !kept.contains(name); });
}

Result<bool> DirKeyStore::Exists(std::string_view name) {
  RETURN_IF_ERROR(ValidateAccount(name));
  std::lock_guard lock(mu_);
  struct stat st;
  // stat follows symbolic links, so a link whose target is missing gives ENOENT and counts as
  // absent.
  if (::stat(EntryPath(name).c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(Wrap(fmt::format("读取条目 {}", name), ErrnoError(errno)));
  }
  return !S_ISDIR(st.st_mode);
}

Status DirKeyStore::Delete(std::string_view name) {
  RETURN_IF_ERROR(ValidateAccount(name));
  std::lock_guard lock(mu_);
  const fs::path path = EntryPath(name);
  struct stat st;
  // Directories are never entries, so one under an entry's name is left alone.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Wrap(fmt::format("删除条目 {}", name), ErrnoError(errno)));
  }
  return Ok();
}

// Returns the path actually used, since an empty argument is replaced by the default; New gives
// that path to both the protector and the store.
Result<fs::path> ResolveDirectory(const fs::path& directory) {
  fs::path dir = directory;
  if (dir.empty()) {
    ASSIGN_OR_RETURN(dir, DefaultDirectory(paths::ProcessEnvironment()));
  }
  if (Status made = paths::CreatePrivateDirs(dir); !made) {
    return Fail(Wrap("创建密钥目录", made.error()));
  }
  return dir;
}

}  // namespace

Status ValidateAccount(std::string_view name) {
  if (std::find(kFixedNames.begin(), kFixedNames.end(), name) != kFixedNames.end()) return Ok();
  for (std::string_view prefix : {kEntryDeviceSigPrefix, kEntryDeviceDHPrefix}) {
    if (name.starts_with(prefix) && IsDeviceID(name.substr(prefix.size()))) return Ok();
  }
  if (name.starts_with(kPrekeyPrefix)) {
    std::string_view rest = name.substr(kPrekeyPrefix.size());
    // The device ID and its dot take 33 characters, so a longer rest has at least one character
    // for the ID. Testing the size first also keeps rest[32] within bounds.
    if (rest.size() > 33 && IsDeviceID(rest.substr(0, 32)) && rest[32] == '.' &&
        ParseCanonicalU32(rest.substr(33))) {
      return Ok();
    }
  }
  return Fail(kErrInvalidName);
}

Status ValidateLength(std::string_view name, size_t length) {
  if (name == kEntrySessionToken || length == kKeySize) return Ok();
  return Fail(Wrap(fmt::format("{}，实际长度 {}", name, length), Error(kErrKeyLength)));
}

std::string SignedPrekey(uint32_t prekey_id, const ID16& device_id) {
  return fmt::format("{}{}", PrekeyPrefix(device_id), prekey_id);
}

Result<fs::path> DefaultDirectory(const paths::Environment& env) {
  auto data = paths::DataDir(env);
  // Join keeps both kinds, so a caller can test for kErrNoDefaultDir or for the cause reported by
  // paths.
  if (!data) return Fail(Join(Error(kErrNoDefaultDir), data.error()));
  if (!data->is_absolute()) return Fail(Annotate(Error(kErrNoDefaultDir), data->string()));
  return *data / "keys";
}

Result<std::unique_ptr<KeyStore>> New(const fs::path& directory) {
  ASSIGN_OR_RETURN(fs::path dir, ResolveDirectory(directory));
  auto protector = DefaultProtector(dir, paths::ProcessEnvironment());
  return std::unique_ptr<KeyStore>(std::make_unique<DirKeyStore>(dir, std::move(protector)));
}

Result<std::unique_ptr<KeyStore>> NewWithProtector(const fs::path& directory,
                                                   std::unique_ptr<DataProtector> protector) {
  ASSIGN_OR_RETURN(fs::path dir, ResolveDirectory(directory));
  return std::unique_ptr<KeyStore>(std::make_unique<DirKeyStore>(dir, std::move(protector)));
}

}  // namespace norvalet::keystore
