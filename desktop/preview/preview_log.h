// "preview.log" beside the web view's profile data: one line per failure of a preview window or
// its environment, and the pages' own "log" messages. Failures to write are ignored: the log
// must never stop a preview.
#pragma once

#include <QDateTime>
#include <QString>

namespace norvalet::desktop {

inline constexpr qint64 kPreviewLogRestartAbove = 1'048'576;

// Appends "YYYY-MM-DD hh:mm:ss <line>\r\n" (local time `now`) to "preview.log" in `folder`,
// creating the folder (one level); a file already over kPreviewLogRestartAbove bytes starts again.
void appendPreviewLog(const QString& folder, const QString& line,
                      const QDateTime& now = QDateTime::currentDateTime());

}  // namespace norvalet::desktop
