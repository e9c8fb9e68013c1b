/*
 * Turns the end of the core process into a message for the user. coreExitReason() picks the reason
 * out of the log tail by way of recordValue(), and coreExitText() joins it to the exit code or
 * rewrites it when the data folder is already held.
 */
#include "ui/rpc/core_exit.h"

#include <QList>

namespace norvalet::ui {
namespace {

// The value of key in one record of key=value pairs, where a value may be quoted with
// backslash escapes.
QString recordValue(const QByteArray& line, const QByteArray& key) {
  const QByteArray prefix = key + '=';
  qsizetype at = 0;
  while (true) {
    at = line.indexOf(prefix, at);
    if (at < 0) return {};
    // A match counts only at the start of the line or after a space: in "msg=m xerr=no" the "err="
    // follows an x, so the search moves on and finds none.
    if (at == 0 || line[at - 1] == ' ') break;
    at += prefix.size();
  }
  qsizetype i = at + prefix.size();
  QByteArray value;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.append(line[i]);
    }
  } else {
    const qsizetype end = line.indexOf(' ', i);
    value = line.mid(i, end < 0 ? -1 : end - i);
  }
  // Decoded once the bytes are complete, since the loop above may append a multibyte character one
  // byte at a time.
  return QString::fromUtf8(value);
}

}  // namespace

QString coreExitReason(const QByteArray& stderrTail) {
  const QList<QByteArray> lines = stderrTail.split('\n');
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    if (!line->contains(" level=ERROR ") && !line->startsWith("level=ERROR ")) continue;
    const QString error = recordValue(*line, "err");
    if (!error.isEmpty()) return error;
    return recordValue(*line, "msg");
  }
  return {};
}

QString coreExitText(int exitCode, const QString& reason) {
  QString text = QStringLiteral("核心意外退出（退出码 %1）").arg(exitCode);
  if (reason.isEmpty()) return text;
  static const QString kFolderHeld = QStringLiteral("数据目录已被另一个 norvalet-core 进程使用");
  if (reason.contains(kFolderHeld)) {
    QString folder = reason.mid(reason.indexOf(kFolderHeld) + kFolderHeld.size());
    // Strips the separator, so "使用: /home/a/data" leaves "/home/a/data"; with nothing left, the
    // brackets are omitted.
    while (folder.startsWith(u':') || folder.startsWith(u' ') || folder.startsWith(u'：'))
      folder.remove(0, 1);
    text = QStringLiteral("这个账号已在另一个 Norvalet 窗口中打开，它正使用这个数据目录");
    if (!folder.isEmpty()) text += QStringLiteral("（") + folder + QStringLiteral("）");
    return text + QStringLiteral("。关闭那个窗口后，这里会自动接上。");
  }
  return text + QStringLiteral("：") + reason;
}

}  // namespace norvalet::ui
