// MIME types by file extension and file extensions by MIME type.
//
// The type of a file decides whether it is fetched by itself, so the common extensions must give
// the same type on every machine: a built-in table answers them (the suffixes of the types the
// core writes, then the other common media, document and archive types) before the system's
// /etc/mime.types adds the rest. The first registration of an extension wins.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norvalet::session {

class MimeTypes {
 public:
  // The built-in entries only.
  MimeTypes();
  // The built-in entries, then those of a file in the mime.types format (a missing or unreadable
  // file adds nothing).
  static MimeTypes WithSystemFile(const std::filesystem::path& file);
  // The process's table: the built-in entries and /etc/mime.types, read once on first use.
  static const MimeTypes& System();

  // The type of an extension given with its dot, in any letter case; empty when unknown.
  std::string TypeOf(std::string_view ext) const;
  // The extensions registered for a type (any letter case, parameters ignored), each with its
  // dot and in its registered letter case, in ascending byte order.
  std::vector<std::string> ExtensionsOf(std::string_view type) const;

  // The suffix the core gives a decrypted file of this lower-case type, from the short table of
  // the types it knows by heart; empty for any other type.
  static std::string_view SuffixOf(std::string_view lower_type);

 private:
  void Add(std::string_view type, std::string_view ext);

  std::map<std::string, std::string> type_of_;               // lower-case ".ext" -> type
  std::map<std::string, std::vector<std::string>> exts_of_;  // lower-case type -> ".ext"
};

}  // namespace norvalet::session
