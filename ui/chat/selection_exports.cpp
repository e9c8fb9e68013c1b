/*
 * Exports chosen messages as text for a mail, or as files in a folder. The folder exports look up
 * an attachment's local file, copy it under a free name and end with a banner that sums up what
 * happened. The names already present are read once per export into a set that is passed along to
 * the copying. The user may close things while a task is suspended, so tasks hold the state
 * through a QPointer and test it after waiting; messages are passed by value to outlive the
 * caller.
 */
#include "ui/chat/selection_exports.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "ui/app/app_state.h"
#include "ui/media/file_dialogs.h"
#include "ui/media/message_files.h"

namespace norvalet::ui {

namespace {

// The attachment's file on this computer, or none.
QCoro::Task<std::optional<QString>> localFileOf(QPointer<AppState> state,
                                                Shared<MessageAttachment> attachment) {
  // The path in the message comes first, and the state is asked only when that is missing or
  // empty. Whatever the source, the path counts only if a regular file is there now, so a stale
  // one ends as none.
  std::optional<QString> path = attachment->localPath;
  if ((!path || path->isEmpty()) && state && state->actions().attachmentLocalPath) {
    // Named first: g++ 12 destroys a temporary of a co_await operand twice.
    QCoro::Task<std::optional<QString>> asking = state->actions().attachmentLocalPath(attachment->blobId);
    path = co_await asking;
  }
  if (!path || path->isEmpty() || !QFileInfo(*path).isFile()) co_return std::nullopt;
  co_return path;
}

// An attachment with no name, or an empty one, takes the name of its local file.
QString nameOf(const MessageAttachment& attachment, const QString& path) {
  const QString name = attachment.name.value_or(QString());
  return name.isEmpty() ? QFileInfo(path).fileName() : name;
}

// Tells the loops how to go on: skipped moves to the next attachment and is mentioned at the end,
// while stopped ends the whole export without another word.
enum class CopyOutcome { copied, skipped, stopped };

// The attachment's local file copied into the folder under its safe, unique name; skipped when
// it is not on this computer; stopped (with the banner said) on a failure or when the state went.
QCoro::Task<CopyOutcome> copyAttachmentInto(QPointer<AppState> guard,
                                            Shared<MessageAttachment> attachment,
                                            QString folder, QSet<QString>* taken) {
  QCoro::Task<std::optional<QString>> finding = localFileOf(guard, attachment);
  const std::optional<QString> path = co_await finding;
  // The lookup may have suspended, so this test comes before anything that shows a banner. The
  // pointer to the set stays valid, because the set lives in the caller's frame, which waits for
  // this task.
  if (!guard) co_return CopyOutcome::stopped;
  if (!path) co_return CopyOutcome::skipped;
  const auto copied = copyIntoFolder(*path, folder, nameOf(*attachment, *path), *taken);
  if (!copied) {
    guard->showBanner(QStringLiteral("保存失败：") + copied.error());
    co_return CopyOutcome::stopped;
  }
  co_return CopyOutcome::copied;
}

// Hidden and system entries are included: a file the user cannot see still occupies its name. The
// result is a snapshot and does not follow later changes.
QSet<QString> entriesOf(const QString& folder) {
  const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot);
  return QSet<QString>(names.begin(), names.end());
}

}  // namespace

QString emailSelectionText(const std::vector<Shared<MessageSummary>>& messages) {
  QStringList parts;
  for (const auto& m : messages) {
    // Own messages are signed with "我"; others with their name, or with the user id when the name
    // is empty.
    const QString sender = m->outgoing ? QStringLiteral("我")
                                       : (m->senderName.isEmpty() ? m->senderUserId : m->senderName);
    const qint64 millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(m->sentAt.time_since_epoch()).count();
    const QString time = QDateTime::fromMSecsSinceEpoch(millis)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    parts << sender + QLatin1Char(' ') + time + QLatin1Char('\n') + m->body;
  }
  return parts.join(QStringLiteral("\n\n"));
}

bool isPictureOrVideo(const MessageSummary& message, const MessageAttachment& attachment) {
  // Compiled once, and matched only at the end of the name in any case: "a.JPG" fits, "a.png.txt"
  // does not. Any one of the three signs is enough, so in a message of kind "image" each
  // attachment counts.
  static const QRegularExpression kExtensions(
      QStringLiteral("\\.(png|jpe?g|gif|webp|bmp|heic|mp4|mov|avi|mkv)$"),
      QRegularExpression::CaseInsensitiveOption);
  const QString mime = attachment.mime.value_or(QString());
  return message.kind == QLatin1String("image") || mime.startsWith(QLatin1String("image/")) ||
         mime.startsWith(QLatin1String("video/")) ||
         kExtensions.match(attachment.name.value_or(QString())).hasMatch();
}

void emailSelection(AppState& state, const std::vector<Shared<MessageSummary>>& messages) {
  QGuiApplication::clipboard()->setText(emailSelectionText(messages));
  // The address carries no body, so the banner has to tell the user that the text waits on the
  // clipboard.
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:")));
  state.showBanner(QStringLiteral("正文已复制到剪贴板；附件请先保存到文件夹再手动添加"));
}

QCoro::Task<> saveSelectionToFolder(AppState& state, std::vector<Shared<MessageSummary>> messages,
                                    QString folder) {
  QPointer<AppState> guard(&state);
  // Read before the first copy and shared by the whole loop, so that names are checked against
  // what the folder held at the start.
  QSet<QString> taken = entriesOf(folder);
  bool anyAttachment = false;
  bool skipped = false;
  for (const auto& m : messages) {
    for (const auto& attachment : m->attachments) {
      anyAttachment = true;
      QCoro::Task<CopyOutcome> copying = copyAttachmentInto(guard, attachment, folder, &taken);
      const CopyOutcome outcome = co_await copying;
      // Either the banner has been shown or the state is gone, so nothing may be touched here.
      // Files copied before this point stay.
      if (outcome == CopyOutcome::stopped) co_return;
      if (outcome == CopyOutcome::skipped) skipped = true;
    }
  }
  // The text file is for selections without a single attachment. One that was merely skipped also
  // counts as an attachment, so no text is written then.
  if (!anyAttachment) {
    QStringList bodies;
    for (const auto& m : messages) bodies << m->body;
    const auto written = writeIntoFolder(folder, QStringLiteral("聊天记录.txt"),
                                         bodies.join(QLatin1Char('\n')).toUtf8(), taken);
    if (!written) {
      guard->showBanner(QStringLiteral("保存失败：") + written.error());
      co_return;
    }
  }
  // No test of guard is needed: a state that went during a copy has already ended the loop as
  // stopped.
  guard->showBanner(skipped ? QStringLiteral("部分附件尚未下载，已跳过") : QStringLiteral("已保存"));
}

QCoro::Task<> saveSelection(QWidget* parent, AppState& state,
                            std::vector<Shared<MessageSummary>> messages) {
  QPointer<AppState> guard(&state);
  QCoro::Task<std::optional<QString>> choosing =
      FileDialogs::instance().chooseFolder(parent, QStringLiteral("保存到文件夹"));
  const std::optional<QString> folder = co_await choosing;
  // A cancelled dialog ends quietly, as does a state that went while the dialog was open.
  if (!folder || !guard) co_return;
  QCoro::Task<> saving = saveSelectionToFolder(*guard, std::move(messages), *folder);
  co_await saving;
}

QCoro::Task<> saveSelectionImages(AppState& state, std::vector<Shared<MessageSummary>> messages,
                                  std::optional<QString> pictures) {
  QPointer<AppState> guard(&state);
  const QString folder =
      pictures.value_or(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  // The user's own folder or nothing: it is not made here.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    // Nothing has been awaited yet, so the reference itself may still be used.
    state.showBanner(QStringLiteral("找不到图片文件夹"));
    co_return;
  }
  QSet<QString> taken = entriesOf(folder);
  bool saved = false;
  bool skipped = false;
  for (const auto& m : messages) {
    for (const auto& attachment : m->attachments) {
      if (!isPictureOrVideo(*m, *attachment)) continue;
      QCoro::Task<CopyOutcome> copying = copyAttachmentInto(guard, attachment, folder, &taken);
      const CopyOutcome outcome = co_await copying;
      if (outcome == CopyOutcome::stopped) co_return;
      if (outcome == CopyOutcome::skipped) skipped = true;
      if (outcome == CopyOutcome::copied) saved = true;
    }
  }
  // Skipped wins over saved: with two pictures copied and one not downloaded, the user hears about
  // the missing one. The last text appears only when nothing matched.
  guard->showBanner(skipped ? QStringLiteral("部分附件尚未下载，已跳过")
                    : saved ? QStringLiteral("已保存到图片")
                            : QStringLiteral("所选消息里没有图片或视频"));
}

QCoro::Task<> saveMessageAttachmentsAs(QWidget* parent, AppState& state,
                                       Shared<MessageSummary> message) {
  QPointer<AppState> guard(&state);
  // The lookups below can suspend for a while. If the window is destroyed meanwhile, this turns
  // null and the dialog opens without a parent.
  QPointer<QWidget> window(parent);
  QList<QPair<QString, QString>> files;  // path, name
  for (const auto& attachment : message->attachments) {
    QCoro::Task<std::optional<QString>> finding = localFileOf(guard, attachment);
    const std::optional<QString> path = co_await finding;
    if (!guard) co_return;
    if (path) files.push_back({*path, nameOf(*attachment, *path)});
  }
  if (files.isEmpty()) {
    guard->showBanner(QStringLiteral("附件尚未下载"));
    co_return;
  }
  // Counts local files, not attachments: of three attachments with only one on this computer, that
  // one goes through the save dialog. With several, the whole message is handed on and its files
  // are looked up again there.
  if (files.size() > 1) {
    // Named first: g++ 12 cannot keep brace-initialised temporaries across a suspension.
    std::vector<Shared<MessageSummary>> one{message};
    QCoro::Task<> saving = saveSelection(window, *guard, std::move(one));
    co_await saving;
    co_return;
  }
  QCoro::Task<> saving = saveLocalFileAs(window, *guard, files.front().first, files.front().second);
  co_await saving;
}

QCoro::Task<> saveLocalFileAs(QWidget* parent, AppState& state, QString path,
                              QString proposedName) {
  QPointer<AppState> guard(&state);
  QPointer<QWidget> window(parent);
  QCoro::Task<std::optional<QString>> asking = FileDialogs::instance().saveFile(
      window, QStringLiteral("另存为"), safeMessageFileName(proposedName));
  const std::optional<QString> chosen = co_await asking;
  if (!chosen || !guard) co_return;
  // The dialog names the place; the file is still made new there, never over another one.
  const QFileInfo target(*chosen);
  // Lists the folder the user chose, which need not be the one the dialog opened in.
  QSet<QString> taken = entriesOf(target.absolutePath());
  taken.remove(target.fileName());  // the dialog asked about replacing; a new name is taken anyway
  const auto copied = copyIntoFolder(path, target.absolutePath(), target.fileName(), taken);
  if (!copied) {
    guard->showBanner(QStringLiteral("保存失败：") + copied.error());
    co_return;
  }
  guard->showSuccess(QStringLiteral("已保存"));
}

}  // namespace norvalet::ui
