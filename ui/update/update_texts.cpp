/*
 * Turns sizes, download states and raw release notes into display strings; the functions share no
 * state, and updateProgressText() relies on roundedPercent() for its figure.
 */
#include "ui/update/update_texts.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace norvalet::ui {

QString formatUpdateBytes(qint64 size) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB"};
  double value = static_cast<double>(size);
  int unit = 0;
  // Stops at GB, so 2 TB reads "2048.0 GB"; 1536 bytes take one step to "1.5 KB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return QString::number(value, 'f', unit == 0 ? 0 : 1) + u' ' + QLatin1String(kUnits[unit]);
}

int roundedPercent(qint64 received, qint64 total) {
  // The total must not be zero; updateProgressText() checks that first. 1 of 8 bytes is 12.5 and
  // gives 13.
  const double share = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // std::round takes halves away from zero, which the clamp then keeps inside 0..100.
  return static_cast<int>(std::round(std::clamp(share, 0.0, 100.0)));
}

QString updateProgressText(UpdateDownloadStatus status,
                           const std::optional<RpcUpdateProgress>& progress, bool applying) {
  switch (status) {
    case UpdateDownloadStatus::waiting:
      return QStringLiteral("下载的人较多，正在排队，稍后自动开始");
    case UpdateDownloadStatus::verifying:
      return QStringLiteral("正在校验更新包…");
    case UpdateDownloadStatus::done:
      return applying ? QStringLiteral("正在应用更新…") : QStringLiteral("正在校验更新包…");
    case UpdateDownloadStatus::idle:
    case UpdateDownloadStatus::downloading:
    case UpdateDownloadStatus::error:
      break;
  }
  // Without a known total the line carries no percentage.
  if (progress && progress->total > 0) {
    return QStringLiteral("正在下载更新… ") +
           QString::number(roundedPercent(progress->received, progress->total)) + u'%';
  }
  return QStringLiteral("正在下载更新…");
}

QStringList whatsNewLines(const QString& notes) {
  static const QRegularExpression kBreak(QStringLiteral("\r\n|\r|\n"));
  static const QRegularExpression kBullet(QStringLiteral("^[-•·]\\s*"));
  QStringList lines;
  for (const QString& piece : notes.split(kBreak)) {
    QString line = piece.trimmed();
    if (line.isEmpty()) continue;
    // The bullet goes before the "- " is added, so "• fix" and "fix" both become "- fix".
    line.remove(kBullet);
    lines << QStringLiteral("- ") + line;
  }
  return lines;
}

}  // namespace norvalet::ui
