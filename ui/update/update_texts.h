// The texts the update screens compute: sizes, the download's progress line and the release
// notes' display lines.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "ui/app/update_controller.h"

namespace norvalet::ui {

// "512 B", "1.5 KB", "1.0 MB" ... up to GB, one decimal above bytes.
QString formatUpdateBytes(qint64 size);
// received / total as a whole percentage, clamped to 0..100, halves away from zero.
int roundedPercent(qint64 received, qint64 total);
// The line under "正在更新" for the controller's download status.
QString updateProgressText(UpdateDownloadStatus status,
                           const std::optional<RpcUpdateProgress>& progress, bool applying);
// The notes split into lines, trimmed, empty ones dropped, one leading bullet replaced by "- ".
QStringList whatsNewLines(const QString& notes);

}  // namespace norvalet::ui
