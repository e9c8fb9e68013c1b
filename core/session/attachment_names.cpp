/*
 * Cleans a sender's file name for use on disk and moves a decrypted file to it. SplitFileName
 * cleans, splits and shortens; CandidateFileName joins the parts again with a counter;
 * PlaceNamedFile tries one candidate after another, claims the first free one and renames the file
 * onto it. SafeExtension and LocalSuffix form a separate path that yields a bare suffix. Nothing
 * is remembered between calls: the folder itself shows which names are taken.
 */
#include "core/session/attachment_names.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/text.h"
#include "core/paths/confined_folder.h"
#include "core/payload/payload.h"
#include "core/session/mime_types.h"
#include "core/session/system_error.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNameCounter = 9999;
// The counter is added after the cut to these limits, so "(9999)" can bring a name to 206 bytes,
// still below the 255 that common Linux file systems allow.
constexpr size_t kMaxBaseCodePoints = 80;
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxExtCodePoints = 16;
constexpr size_t kMaxSafeExtCodePoints = 10;

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  // NextCodePoint moves i forward itself, so the loop header counts and does not step.
  for (size_t i = 0; i < s.size(); ++n) NextCodePoint(s, i);
  return n;
}

// Control, bidirectional-override and byte-order characters make a name lie about itself.
bool DroppedFromName(char32_t cp) {
  return cp < 32 || (cp >= 127 && cp <= 159) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

std::string TrimSpacesAndDots(std::string_view s) {
  // Windows ignores dots and spaces at the end of a name. They go at the front too, so ".bashrc"
  // becomes "bashrc".
  const size_t first = s.find_first_not_of(" .");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" .");
  return std::string(s.substr(first, last - first + 1));
}

void AsciiUpper(std::string& s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// The device names that Windows reserves, whatever follows them after a dot.
bool IsReservedDeviceName(std::string_view upper) {
  for (std::string_view n : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == n) return true;
  }
  for (std::string_view p : {"COM", "LPT"}) {
    if (!upper.starts_with(p)) continue;
    const std::string_view rest = upper.substr(p.size());
    // Exactly one digit may follow, so COM1 is reserved and COM10 is not. Windows also reads the
    // superscript digits 1 to 3 as port numbers.
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    if (rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3") return true;
  }
  return false;
}

// rel is the file's place below blobs when it has one there.
bool InsideBlobs(const fs::path& rel) {
  // lexically_relative answers an empty path when the two cannot be related, and "." when file is
  // blobs itself.
  if (rel.empty() || !rel.is_relative() || rel == ".") return false;
  for (const fs::path& part : rel) {
    if (part == ".." || part == "." || part.empty()) return false;
    std::string stem = part.string().substr(0, part.string().find('.'));
    AsciiUpper(stem);
    if (IsReservedDeviceName(std::string(TrimSpace(stem)))) return false;
  }
  return true;
}

}  // namespace

std::string_view LastPathElement(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string PathExtension(std::string_view path) {
  const std::string_view last = LastPathElement(path);
  // A leading dot counts here, unlike in SplitFileName: ".bashrc" gives ".bashrc".
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

SplitName SplitFileName(std::string_view name) {
  std::string clean;
  const std::string_view last = LastPathElement(name);
  for (size_t i = 0; i < last.size();) {
    const char32_t cp = NextCodePoint(last, i);
    if (DroppedFromName(cp)) continue;
    switch (cp) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        clean += '_';
        break;
      default:
        AppendUtf8(clean, cp);
    }
  }
  // Trimming follows the dropping of hidden characters, which could otherwise shield a space or
  // dot at either end.
  clean = TrimSpacesAndDots(clean);
  if (clean.empty()) clean = "file";

  SplitName out;
  const size_t dot = clean.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    const std::string after = clean.substr(dot + 1);
    const size_t n = CodePointCount(after);
    // A longer tail is no extension and stays in the base, where the shortening may cut it.
    if (n >= 1 && n <= kMaxExtCodePoints) out.ext = after;
  }
  std::string base = out.ext.empty() ? clean : clean.substr(0, dot);

  // Windows looks at the part before the first dot, without its trailing spaces: "nul .txt" gives
  // the stem "NUL" and the base "_nul ".
  std::string stem(TrimSpace(std::string_view(base).substr(0, base.find('.'))));
  AsciiUpper(stem);
  if (IsReservedDeviceName(stem)) base = "_" + base;

  const size_t ext_bytes = out.ext.empty() ? 0 : 1 + out.ext.size();
  std::string shortened;
  size_t copied = 0;
  for (size_t i = 0; i < base.size() && copied < kMaxBaseCodePoints;) {
    std::string next = shortened;
    AppendUtf8(next, NextCodePoint(base, i));
    // Whole code points are added, so no UTF-8 sequence is split. Ninety 3-byte characters with
    // ".pdf" stop at 65: 195 + 4 bytes fit in 200, 198 + 4 do not.
    if (next.size() + ext_bytes > kMaxNameBytes) break;
    shortened = std::move(next);
    ++copied;
  }
  // The cut may have left a space or dot at the new end.
  out.base = TrimSpacesAndDots(shortened);
  if (out.base.empty()) out.base = "file";
  return out;
}

std::string CandidateFileName(std::string_view name, int counter) {
  const SplitName split = SplitFileName(name);
  std::string out = split.base;
  if (counter > 0) out += fmt::format("({})", counter);
  if (!split.ext.empty()) out += "." + split.ext;
  return out;
}

Result<fs::path> PlaceNamedFile(const fs::path& blobs, const fs::path& file, std::string_view name,
                                const std::tm& local_now) {
  // This comparison works on text alone and sees no links; those are left to ConfinedFolder.
  const fs::path rel = file.lexically_normal().lexically_relative(blobs.lexically_normal());
  if (!InsideBlobs(rel)) return Fail(kErrCopyOutsideBlobs);

  ASSIGN_OR_RETURN(paths::ConfinedFolder root, paths::ConfinedFolder::Open(blobs));
  char month_text[16];
  if (std::strftime(month_text, sizeof month_text, "%Y-%m", &local_now) == 0) {
    return Fail(Error("session: 无法写出月份目录名"));
  }
  const std::string month(month_text);
  ASSIGN_OR_RETURN(paths::ConfinedFolder month_dir, root.OpenFolder("files/" + month, 0700));

  for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
    const std::string candidate = CandidateFileName(name, counter);
    // O_EXCL claims the name in one step, so two callers cannot get the same one. Renaming
    // straight to a free-looking name could replace a file created in between.
    auto placeholder = month_dir.OpenFile(candidate, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!placeholder) {
      // Another counter helps only against a taken name; other errors would come back each time.
      if (paths::ErrnoOf(placeholder.error()) == EEXIST) continue;
      return Fail(Wrap("创建附件文件", placeholder.error()));
    }
    if (placeholder->Close() != 0) {
      // Remove may change errno, so it is copied first.
      const int err = errno;
      (void)month_dir.Remove(candidate);  // the close failure is the one to report
      return Fail(SystemError("关闭附件文件", err));
    }
    if (Status moved = root.Rename(rel.string(), month_dir, candidate); !moved) {
      (void)month_dir.Remove(candidate);  // the move failure is the one to report
      return Fail(Wrap("移动附件文件", moved.error()));
    }
    return blobs / "files" / month / candidate;
  }
  return Fail(kErrTooManySameNames);
}

std::string SafeExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  const std::string_view ext = name.substr(dot + 1);
  // The length is taken before filtering, so characters that would be dropped still count.
  if (CodePointCount(ext) > kMaxSafeExtCodePoints) return {};
  std::string out = ".";
  for (char c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.size() > 1 ? out : std::string();
}

std::string LocalSuffix(const payload::Attachment& desc, const MimeTypes& types) {
  if (std::string ext = SafeExtension(desc.name); !ext.empty()) return ext;
  std::string mime = desc.mime;
  for (char& c : mime) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (std::string_view suffix = MimeTypes::SuffixOf(mime); !suffix.empty()) {
    return std::string(suffix);
  }
  // This lookup gets the MIME type as received, not the lower-cased copy.
  const std::vector<std::string> registered = types.ExtensionsOf(desc.mime);
  // The "x" makes a file name of the extension, which then passes the same filter as a sender's.
  if (!registered.empty()) return SafeExtension("x" + registered.front());
  return {};
}

std::string LocalSuffix(const payload::Attachment& desc) {
  return LocalSuffix(desc, MimeTypes::System());
}

}  // namespace norvalet::session
