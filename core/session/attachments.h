// Attachments, as far as messaging needs them: sealing and uploading a file, the local decrypted
// copy and its name, the attachment rows of a message, the automatic-download settings, and the
// view announcements exchanged with the account's other devices. The tiering, thumbnails and
// downloads land here.
//
// Lock: mu_ guards auto_downloads_ and thumb_failures_; view_mu_ makes one view-sync drain run
// at a time. Neither is held across a request or a store write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/payload/payload.h"

namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire

namespace norvalet::session {

class Client;
class SessionCore;

// What an image probe found.
struct ImageProbe {
  std::string format;  // "jpeg", "gif" or "png"
  int width = 0;
  int height = 0;
  bool alpha = false;
  int orientation = 0;
  bool has_gps = false;
  int64_t source_size = 0;
};

// One uploaded attachment: the local decrypted copy and its descriptor.
struct UploadedAttachment {
  std::filesystem::path local_path;
  payload::Attachment descriptor;
};

// Automatic-download settings.
struct AutoDownloadSettings {
  bool viewed_elsewhere = true;
  bool file_downloads = true;
  int64_t maximum_file_bytes = 1 << 20;
};

class Attachments {
 public:
  // data_dir: the folder of the account's files; the store's folder when empty.
  Attachments(SessionCore& core, Client& owner, std::filesystem::path data_dir);
  Attachments(const Attachments&) = delete;
  Attachments& operator=(const Attachments&) = delete;

  Result<ImageProbe> ProbeImage(const std::filesystem::path& path);
  Result<UploadedAttachment> UploadOne(const Context& ctx, const std::filesystem::path& path,
                                       int blob_kind, bool as_image, bool originals);
  std::filesystem::path NameLocalCopy(std::string_view kind, const std::filesystem::path& local,
                                      std::string_view name);
  Status RegisterAttachments(const Context& ctx, const payload::Payload& body, const ID16& msg_id,
                             const ID16& conv_id);
  void StartAttachmentTiering(const Context& ctx);
  void ResetThumbnailFailures();
  void DrainAttachmentViewSync();
  Status RequestAttachmentViewSnapshot(const Context& ctx);
  // A received view announcement (a "receipt" that carries views).
  Status ApplyAttachmentViewSync(const Context& ctx, const wire::Header& header,
                                 const payload::Payload& body);

  AutoDownloadSettings AutoDownloads() const;
  void SetAutoDownloads(AutoDownloadSettings settings);

 private:
  // The data folder, or the store's folder when none was given.
  std::filesystem::path Root() const;

  SessionCore& core_;
  Client& owner_;
  const std::filesystem::path data_dir_;

  mutable std::mutex mu_;
  AutoDownloadSettings auto_downloads_;
  std::set<ID16> thumb_failures_;
  std::mutex view_mu_;
};

}  // namespace norvalet::session
