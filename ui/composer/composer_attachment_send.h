// Sending the files staged in the strip: consecutive images as one message of at most nine,
// every other file alone. A failure does not stop the walk; what did not go comes back in
// staging order with the first failure's text.
#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/composer/composer_attachment_draft.h"

namespace norvalet::ui {

struct AttachmentSendOutcome {
  QStringList failed;
  std::optional<QString> firstError;
};

QCoro::Task<AttachmentSendOutcome> sendStagedAttachments(AppActions actions, QString targetId,
                                                         QList<ComposerAttachmentItem> items,
                                                         bool isGroup, bool originals);

}  // namespace norvalet::ui
