// What a transfer cut short by a crash or a kill leaves in the data folder: the attachment
// temporaries of uploads and downloads (the plain or sealed copy of a file, up to its whole
// size) in "cache" and, for downloads being decrypted and favorites' copies, in "blobs"; and the history folders of
// history_folders.h in "cache". No request removes them, so the start-up does, once the
// data-folder lock is held and no transfer can be running.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::session {

// Attachment temporaries are this prefix and 16 lower-case hexadecimal digits.
inline constexpr std::string_view kAttachmentTempPrefix = "norvalet-attachment-";
bool IsAttachmentTempName(std::string_view name);

// Removes the leftovers of data_dir, every step through handles confined below it: a link where
// "cache" or "blobs" should be is never followed, and a link with a leftover's name is removed
// itself. Missing folders are no failure; the failures of single entries are answered joined
// after every entry was tried.
Status RemoveTransferLeftovers(const std::filesystem::path& data_dir);

}  // namespace norvalet::session
