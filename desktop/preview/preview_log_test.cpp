/*
 * Runs the log writer in temporary folders with a fixed time, so the expected bytes and sizes are
 * known exactly.
 */
#include "desktop/preview/preview_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvalet::desktop {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 7));

TEST(PreviewLog, WritesStampedLinesAndMakesItsFolder) {
  QTemporaryDir root;
  const QString folder = root.filePath(QStringLiteral("WebEngine"));
  appendPreviewLog(folder, QStringLiteral("第一行"), kNow);
  // 61 seconds later carries into the minute: 05:06:07 becomes 05:07:08.
  appendPreviewLog(folder, QStringLiteral("second"), kNow.addSecs(61));
  EXPECT_EQ(readAll(QDir(folder).filePath(QStringLiteral("preview.log"))),
            QString("2026-03-04 05:06:07 第一行\r\n2026-03-04 05:07:08 second\r\n").toUtf8());
}

TEST(PreviewLog, StartsAgainOnlyAboveTheLimit) {
  struct Case {
    qint64 size;
    bool restarted;
  };
  for (const Case& c :
       {Case{kPreviewLogRestartAbove, false}, Case{kPreviewLogRestartAbove + 1, true}}) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("preview.log"));
    {
      // The inner scope closes the file, so its full size is on disk before the log measures it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(c.size));
    }
    appendPreviewLog(folder.path(), QStringLiteral("x"), kNow);
    const qint64 line = QByteArray("2026-03-04 05:06:07 x\r\n").size();
    // The line is 23 bytes: at the limit the file grows to 1,048,599, one byte above it only those
    // 23 remain.
    EXPECT_EQ(QFile(path).size(), c.restarted ? line : c.size + line) << c.size;
  }
}

TEST(PreviewLog, AnEmptyFolderWritesNothing) {
  QTemporaryDir cwd;
  const QString before = QDir::currentPath();
  // An empty name would resolve to the current directory, so that is a fresh folder here, where a
  // stray file would show.
  QDir::setCurrent(cwd.path());
  appendPreviewLog(QString(), QStringLiteral("x"), kNow);
  QDir::setCurrent(before);
  EXPECT_TRUE(QDir(cwd.path()).isEmpty());
}

}  // namespace
}  // namespace norvalet::desktop
