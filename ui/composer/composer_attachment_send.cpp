/*
 * Walks the staged items once, front to back, awaiting each send before the next starts, so
 * messages go out in staging order. The same index serves the outer loop and the grouping of
 * images. Images A, B, a file C and an image D make three messages: A with B, then C, then D.
 */
#include "ui/composer/composer_attachment_send.h"

#include "ui/composer/composer_send.h"

namespace norvalet::ui {

// The parameters are taken by value so that they live in the coroutine's frame across each
// suspension.
QCoro::Task<AttachmentSendOutcome> sendStagedAttachments(AppActions actions, QString targetId,
                                                         QList<ComposerAttachmentItem> items,
                                                         bool isGroup, bool originals) {
  AttachmentSendOutcome outcome;
  const auto failedWith = [&outcome](const QStringList& paths, std::exception_ptr error) {
    outcome.failed += paths;
    if (error && !outcome.firstError) outcome.firstError = describeChatFailure(error);
  };
  for (int i = 0; i < items.size();) {
    QStringList group;
    if (items[i].isImage) {
      while (i < items.size() && items[i].isImage && group.size() < 9) group << items[i++].path;
      const auto& send = isGroup ? actions.sendGroupImages : actions.sendImages;
      if (!send) {
        // An action that is not set counts as a failure without a text, so firstError may be empty
        // although failed is not.
        failedWith(group, nullptr);
        continue;
      }
      std::exception_ptr error;
      try {
        // Named first: g++ 12 destroys a temporary of a co_await operand twice.
        QCoro::Task<void> sending = send(targetId, group, originals);
        co_await sending;
      } catch (...) {
        error = std::current_exception();
      }
      // A group fails as a whole: its paths are all listed, up to nine.
      if (error) failedWith(group, error);
      continue;
    }
    const QString path = items[i++].path;
    const auto& send = isGroup ? actions.sendGroupFile : actions.sendFile;
    if (!send) {
      failedWith({path}, nullptr);
      continue;
    }
    std::exception_ptr error;
    try {
      QCoro::Task<void> sending = send(targetId, path, QString(), originals);
      co_await sending;
    } catch (...) {
      error = std::current_exception();
    }
    if (error) failedWith({path}, error);
  }
  co_return outcome;
}

}  // namespace norvalet::ui
