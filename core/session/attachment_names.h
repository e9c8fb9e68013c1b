// Readable names for decrypted "file" attachments and the suffixes of every other decrypted file.
//
// A "file" copy keeps the name its sender chose, cleaned so that it is safe on Windows too (the
// folder may be copied to such a machine): no control or direction-override characters, none of
// the characters Windows forbids, no reserved device name, at most 80 characters and 200 bytes.
// Copies go into one folder per local month below files/ of blobs, through the confined folder
// helper, so neither a name nor a planted link moves a file out of blobs.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::payload {
struct Attachment;
}  // namespace norvalet::payload

namespace norvalet::session {

class MimeTypes;

inline const ErrorKind kErrCopyOutsideBlobs{"session: 附件副本不在附件目录内"};
inline const ErrorKind kErrTooManySameNames{"session: 同名文件过多"};

// The last element of a path written with either separator.
std::string_view LastPathElement(std::string_view path);
// The extension of the path's last element, dot included; empty without a dot.
std::string PathExtension(std::string_view path);

// A cleaned name cut into its base and its extension (without the dot, possibly empty).
struct SplitName {
  std::string base;
  std::string ext;
};
SplitName SplitFileName(std::string_view name);
// The cleaned name with "(counter)" after the base for a counter above 0.
std::string CandidateFileName(std::string_view name, int counter);
// Moves file (which must lie inside blobs) to a free readable name in the month folder of
// local_now, below files/ of blobs; answers its new path. On failure the file stays where it was.
Result<std::filesystem::path> PlaceNamedFile(const std::filesystem::path& blobs,
                                             const std::filesystem::path& file,
                                             std::string_view name, const std::tm& local_now);

// "." and the extension of name lower-cased and cut to a-z and 0-9; empty when the name has
// none, when it is longer than 10 characters or when nothing is left of it.
std::string SafeExtension(std::string_view name);
// The suffix of a decrypted file: from its name, else from its MIME type.
std::string LocalSuffix(const payload::Attachment& desc, const MimeTypes& types);
std::string LocalSuffix(const payload::Attachment& desc);

}  // namespace norvalet::session
