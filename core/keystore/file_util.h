// File-system steps shared by the key store and its master-key holders. Internal to the key
// store.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"

namespace norvalet::keystore::detail {

// The errno of a failed system call, kept as typed detail so callers can tell "missing" apart.
struct Errno {
  int code;
};

Error ErrnoError(int code);
// "op: <system text>".
Error ErrnoError(std::string_view op, int code);
bool IsNotExist(const Error& err);

// Reads a whole file. follow_links false refuses a symbolic link in the last element; regular
// requires a regular file.
Result<SecretBytes> ReadWholeFile(const std::filesystem::path& path, bool follow_links,
                                  bool regular);

// Writes all of data to fd, retrying short writes.
Status WriteAll(int fd, ByteView data);

// Makes a rename or link inside dir durable.
Status SyncDir(const std::filesystem::path& dir);

// Creates dir/name with data unless it exists: the content goes to a private temporary file
// (0600) which is then linked in, so readers never see a partial file and an existing file is
// never replaced. Answers false when name was already there.
Result<bool> PublishNew(const std::filesystem::path& dir, std::string_view name, ByteView data);

// The valid entry names of the files (not directories) "<name>.bin" in dir; a missing dir has
// none. Everything else in the folder is ignored.
Result<std::vector<std::string>> ListEntries(const std::filesystem::path& dir);

}  // namespace norvalet::keystore::detail
