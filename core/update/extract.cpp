/*
 * Unpacks a ZIP into a folder one entry at a time, treating the names, types and sizes in the
 * archive as claims to check. ExtractZip turns each stored name into a local path with
 * LocalEntryPath, sorts the entry into folder, regular file or refusal, and hands files to
 * ExtractOne, which writes through the ConfinedRoot. Each file gets what remains of one byte
 * budget. The first failure ends the run and leaves entries already unpacked in the destination.
 */
#include "core/update/extract.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/update/confined.h"
#include "core/update/errors.h"
#include "core/update/service.h"

namespace norvalet::update {

namespace {

// Cutting at the first dot makes "nul.txt" reserved as well, and dropping trailing spaces does the
// same for "con .txt".
bool IsReservedDeviceName(std::string_view part) {
  // The name before the first dot, compared without case, as the Windows loader does.
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  // Exactly four characters ending in a digit from 1 to 9: "COM1" is reserved, while "COM0" and
  // "COM10" are ordinary names.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

struct ZipCloser {
  zip_t* z;
  ~ZipCloser() {
    if (z != nullptr) zip_discard(z);
  }
};

struct FileCloser {
  zip_file_t* f;
  ~FileCloser() {
    if (f != nullptr) zip_fclose(f);
  }
};

// Copies at most limit bytes of the entry into a new file of the root; the bytes written.
Result<int64_t> ExtractOne(ConfinedRoot& root, const std::string& path, zip_t* z, zip_uint64_t i,
                           const std::string& stored, unsigned mode, int64_t limit) {
  // Opened before the output file is created, so an entry that cannot be opened leaves no empty
  // file behind.
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (f == nullptr) return Fail(Invalid("安装包条目损坏 " + stored));
  FileCloser fc{f};
  auto fd = root.CreateFile(path, mode);
  if (!fd) return Fail(Error(fmt::format("写入 {} 失败: {}", path, fd.error().Text())));
  int64_t total = 0;
  std::vector<char> buf(64 * 1024);
  Status st = Ok();
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      st = Fail(Invalid("安装包条目损坏 " + stored));
      break;
    }
    if (n == 0) break;
    total += n;
    // Checked before the write, so the chunk that crosses the limit never reaches the disk.
    if (total > limit) {
      st = Fail(Invalid("安装包解压后过大"));
      break;
    }
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    // write may take only part of the buffer, so p and left move on until the chunk is gone; an
    // interrupted call is repeated.
    while (left > 0) {
      const ssize_t w = ::write(*fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        st = Fail(Invalid("安装包条目损坏 " + stored));
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (!st) break;
  }
  // close comes first in the condition so that it runs whatever happened above; its error counts
  // only when nothing failed earlier.
  if (::close(*fd) != 0 && st) st = Fail(Error(fmt::format("写入 {} 失败: {}", path, std::strerror(errno))));
  RETURN_IF_ERROR(st);
  return total;
}

}  // namespace

std::optional<std::string> LocalEntryPath(std::string_view stored_name) {
  std::string name(stored_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // Done before the check for absolute paths, so "/" becomes empty and is skipped, not refused.
  if (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty()) return std::string();
  if (name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  std::string out;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    const std::string_view part = std::string_view(name).substr(pos, slash - pos);
    pos = slash + 1;
    // Empty and "." parts vanish, so "a//./b" becomes "a/b" and different spellings of one path
    // meet in the same file.
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find(':') != std::string_view::npos || IsReservedDeviceName(part)) {
      return std::nullopt;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  // A name made only of "." parts says nothing: it would be the root itself.
  if (out.empty()) return std::nullopt;
  return out;
}

Status ExtractZip(int fd, const std::filesystem::path& dest, int64_t max_unpacked) {
  if (max_unpacked <= 0) max_unpacked = kMaxUnpackedBytes;
  // libzip owns the descriptor it is given and reads from its offset.
  const int own = ::dup(fd);
  if (own < 0) return Fail(Error(std::string("打开安装包失败: ") + std::strerror(errno)));
  // The duplicate shares its offset with fd, so this also rewinds the caller's descriptor.
  if (::lseek(own, 0, SEEK_SET) != 0) {
    ::close(own);
    return Fail(Invalid("安装包不是合法 zip"));
  }
  int zerr = 0;
  zip_t* z = zip_fdopen(own, 0, &zerr);
  if (z == nullptr) {
    ::close(own);
    return Fail(Invalid("安装包不是合法 zip"));
  }
  ZipCloser zc{z};
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return Fail(Invalid("安装包不是合法 zip"));
  if (count > kMaxArchiveEntries) return Fail(Invalid("安装包文件数过多"));

  std::error_code ec;
  std::filesystem::create_directories(dest, ec);
  if (ec) return Fail(Error("创建暂存目录失败: " + ec.message()));
  ASSIGN_OR_RETURN(ConfinedRoot root, ConfinedRoot::Open(dest));

  int64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) return Fail(Invalid("安装包不是合法 zip"));
    const std::string stored(raw);
    auto path = LocalEntryPath(stored);
    if (!path) return Fail(Invalid("安装包含越界路径 " + stored));
    if (path->empty()) continue;

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    bool has_unix = false;
    mode_t type = 0;
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys,
                                         &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      has_unix = true;
      // The upper 16 bits hold the Unix mode: 0120777 there yields the type S_IFLNK, which is
      // refused below.
      type = static_cast<mode_t>((attributes >> 16) & S_IFMT);
    }
    // Looks at the stored name because LocalEntryPath has already dropped the trailing slash from
    // path.
    const bool named_dir = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
    // Without a Unix type the name decides, as archivers of other systems write folders.
    const bool is_dir = (has_unix && type == S_IFDIR) || ((!has_unix || type == 0) && named_dir) ||
                        (has_unix && type == S_IFREG && named_dir);
    if (is_dir) {
      RETURN_IF_ERROR(root.MakeDirs(*path));
      continue;
    }
    // Type 0 means the mode carries no file type; such an entry passes as a regular file.
    if (has_unix && type != 0 && type != S_IFREG) {
      return Fail(Invalid("安装包含非普通文件 " + stored));
    }
    const size_t slash = path->rfind('/');
    // An archive need not list parent folders as entries of their own.
    if (slash != std::string::npos) RETURN_IF_ERROR(root.MakeDirs(path->substr(0, slash)));
    const bool executable = (has_unix && ((attributes >> 16) & 0111) != 0) ||
                            *path == kDesktopProgram || *path == kCoreProgram;
    // The remainder never goes below zero, because ExtractOne fails once an entry passes its
    // limit.
    ASSIGN_OR_RETURN(int64_t n, ExtractOne(root, *path, z, static_cast<zip_uint64_t>(i), stored,
                                           executable ? 0755 : 0644, max_unpacked - written));
    written += n;
  }
  return Ok();
}

}  // namespace norvalet::update
