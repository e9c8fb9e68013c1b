// Automatic downloads, the thumbnail queue and their options.
#include "core/session/attachments.h"

#include "core/session/client.h"

namespace norvalet::session {

void Attachments::ConfigureAutomaticDownloads(bool include_files, int64_t maximum_file_bytes,
                                              bool viewed_elsewhere) {
  std::lock_guard lock(tiering_mu_);
  auto_downloads_.file_downloads = include_files;
  auto_downloads_.maximum_file_bytes = maximum_file_bytes > 0 ? maximum_file_bytes : 1 << 20;
  auto_downloads_.viewed_elsewhere = viewed_elsewhere;
}

AutoDownloadSettings Attachments::AutoDownloads() const {
  std::lock_guard lock(tiering_mu_);
  return auto_downloads_;
}

Status Attachments::DrainAttachmentQueue(const Context&) { return Ok(); }
Status Attachments::DrainAutoAttachmentQueue(const Context&) { return Ok(); }
Status Attachments::DrainThumbnailQueue(const Context&) { return Ok(); }

void Attachments::StartAttachmentTiering(const Context& ctx) {
  // No drain is built yet, so nothing is started and pump_wg is left as it is.
  (void)ctx;
}

void Attachments::ResetThumbnailFailures() {
  std::lock_guard lock(tiering_mu_);
  thumb_failures_.clear();
}

}  // namespace norvalet::session
