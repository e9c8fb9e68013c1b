// What the selection's "更多" and a message's "另存为" do with messages: their text to a mail
// program, their attachments (or their text) into a folder, their pictures and videos into the
// Pictures folder. Nothing is downloaded here: an attachment without a local file is skipped and
// said so. Files are created exclusively in the chosen folder and never replace one that is there.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/app/models.h"

class QWidget;

namespace norvalet::ui {

class AppState;

// "<sender> <yyyy-MM-dd HH:mm:ss.zzz>\n<body>" per message, a blank line between them.
QString emailSelectionText(const std::vector<Shared<MessageSummary>>& messages);
// A picture or a video by the message's kind, the MIME type or the file's extension.
bool isPictureOrVideo(const MessageSummary& message, const MessageAttachment& attachment);

// The text on the clipboard and an empty mail in the default mail program (no shell involved).
void emailSelection(AppState& state, const std::vector<Shared<MessageSummary>>& messages);
// Into a folder: the attachments under safe unique names, or "聊天记录.txt" when none has any.
QCoro::Task<> saveSelectionToFolder(AppState& state, std::vector<Shared<MessageSummary>> messages,
                                    QString folder);
// Asks for the folder first.
QCoro::Task<> saveSelection(QWidget* parent, AppState& state,
                            std::vector<Shared<MessageSummary>> messages);
// Into the user's Pictures folder (`pictures`, else the system's), which is never created.
QCoro::Task<> saveSelectionImages(AppState& state, std::vector<Shared<MessageSummary>> messages,
                                  std::optional<QString> pictures = std::nullopt);
// A local file through the save dialog, which proposes the safe form of the name; the copy is
// made new at the chosen place, never over another file.
QCoro::Task<> saveLocalFileAs(QWidget* parent, AppState& state, QString path,
                              QString proposedName);
// One message's attachments: one through the save dialog, several into a folder.
QCoro::Task<> saveMessageAttachmentsAs(QWidget* parent, AppState& state,
                                       Shared<MessageSummary> message);

}  // namespace norvalet::ui
