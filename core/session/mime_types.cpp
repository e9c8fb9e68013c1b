/*
 * Builds a two-way table between file extensions and MIME types from two built-in lists and, on
 * request, a file in the mime.types format. Every entry goes through Add, which keeps the first
 * type given to an extension, so the built-in lists must be loaded before the file for their
 * answers to hold. Lookups fold letter case the same way Add does and return copies. The suffix
 * for a decrypted file bypasses the table and is read straight from the first list.
 */
#include "core/session/mime_types.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/base/text.h"

namespace norvalet::session {
namespace {

// A type without its parameters and surrounding blanks, lower-cased.
std::string TypeKey(std::string_view type) {
  // Without a semicolon find gives npos and the whole text is kept. " Text/HTML ; charset=utf-8"
  // is cut to " Text/HTML ", then trimmed from index 1 to 9 and lower-cased to "text/html".
  type = type.substr(0, type.find(';'));
  const size_t first = type.find_first_not_of(" \t");
  // A text of blanks only has no first character to trim to, so it becomes the empty key.
  if (first == std::string_view::npos) return {};
  const size_t last = type.find_last_not_of(" \t");
  return LowerAscii(type.substr(first, last - first + 1));
}

// The suffixes of decrypted files whose descriptor names no usable extension.
constexpr std::pair<std::string_view, std::string_view> kSuffixes[] = {
    {"image/jpeg", ".jpg"},  {"image/png", ".png"},       {"image/gif", ".gif"},
    {"image/webp", ".webp"}, {"image/heic", ".heic"},     {"audio/mp4", ".m4a"},
    {"audio/mpeg", ".mp3"},  {"audio/aac", ".aac"},       {"audio/ogg", ".ogg"},
    {"video/mp4", ".mp4"},   {"video/quicktime", ".mov"}, {"application/pdf", ".pdf"},
    {"text/plain", ".txt"},
};

// Extensions whose type must not depend on the machine: images and audio are fetched by
// themselves, so a type that changed between machines would change what is downloaded.
constexpr std::pair<std::string_view, std::string_view> kCommon[] = {
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".heif", "image/heif"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".svg", "image/svg+xml"},
    {".avif", "image/avif"},
    {".ico", "image/vnd.microsoft.icon"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".amr", "audio/amr"},
    {".wma", "audio/x-ms-wma"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".3gp", "video/3gpp"},
    {".wmv", "video/x-ms-wmv"},
    {".csv", "text/csv"},
    {".md", "text/markdown"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".json", "application/json"},
    {".xml", "application/xml"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".tar", "application/x-tar"},
    {".7z", "application/x-7z-compressed"},
    {".rar", "application/vnd.rar"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".apk", "application/vnd.android.package-archive"},
    {".exe", "application/vnd.microsoft.portable-executable"},
};

}  // namespace

MimeTypes::MimeTypes() {
  // The two lists have opposite column order: type then suffix here, extension then type in the
  // next loop.
  for (const auto& [type, suffix] : kSuffixes) Add(type, suffix);
  for (const auto& [ext, type] : kCommon) Add(type, ext);
}

MimeTypes MimeTypes::WithSystemFile(const std::filesystem::path& file) {
  MimeTypes out;
  // If the file cannot be opened, the first getline fails and the built-in entries are returned as
  // they are.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string type;
    // Skips blank and comment-only lines, and lines whose first word has no slash and so is not a
    // type.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    std::string ext;
    while (words >> ext) {
      // A word with a slash or a dot, such as "tar.gz", is passed over, so each extension added
      // from the file is one dot and a dotless word.
      if (ext.find('/') != std::string::npos || ext.find('.') != std::string::npos) continue;
      out.Add(type, "." + ext);
    }
  }
  return out;
}

const MimeTypes& MimeTypes::System() {
  // A local static is initialised once, even when several threads arrive together, and the
  // reference stays good until the process exits. Later edits to the file are not seen.
  static const MimeTypes table = WithSystemFile("/etc/mime.types");
  return table;
}

void MimeTypes::Add(std::string_view type, std::string_view ext) {
  // try_emplace leaves an existing entry alone, but the step below still runs. If a file gives jpg
  // to application/x-other, TypeOf(".jpg") stays image/jpeg while ".jpg" is also listed under
  // application/x-other.
  type_of_.try_emplace(LowerAscii(ext), std::string(type));
  std::vector<std::string>& exts = exts_of_[TypeKey(type)];
  if (std::find(exts.begin(), exts.end(), ext) == exts.end()) {
    // Inserting at the lower bound keeps the list sorted, which the next search for a position
    // relies on. The comparison is case-sensitive, so ".JPX" and ".jpx" would count as two
    // extensions.
    exts.insert(std::lower_bound(exts.begin(), exts.end(), ext), std::string(ext));
  }
}

std::string MimeTypes::TypeOf(std::string_view ext) const {
  auto it = type_of_.find(LowerAscii(ext));
  return it == type_of_.end() ? std::string() : it->second;
}

std::vector<std::string> MimeTypes::ExtensionsOf(std::string_view type) const {
  auto it = exts_of_.find(TypeKey(type));
  return it == exts_of_.end() ? std::vector<std::string>() : it->second;
}

std::string_view MimeTypes::SuffixOf(std::string_view lower_type) {
  // The argument is compared as it stands, so "Image/PNG" finds nothing. The view returned points
  // at a string literal and never dangles.
  for (const auto& [type, suffix] : kSuffixes) {
    if (type == lower_type) return suffix;
  }
  return {};
}

}  // namespace norvalet::session
