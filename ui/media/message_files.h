// File names for a peer's attachments saved on this computer, and the copy that puts one into a
// folder the user chose. A peer names its files; nothing it names may land outside the folder or
// replace a file that is there.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <expected>

namespace norvalet::ui {

// The name with \ / : * ? " < > | and control characters as "_", "." and ".." as "_", trailing
// dots and blanks gone, and "附件" for what is left empty. Ordinary names come out unchanged.
QString safeMessageFileName(const QString& name);

// name, else stem(1).ext, stem(2).ext, … : the first not in taken ("a(1).txt", ".env(1)",
// "archive.tar(1).gz"). The answer is not added to taken.
QString uniqueMessageFileName(const QString& name, const QSet<QString>& taken);

// Copies source into folder under the safe form of name, made unique against taken and created
// exclusively (a name taken meanwhile moves on to the next one); no link is followed. The name
// used, which is added to taken, or the failure's text.
std::expected<QString, QString> copyIntoFolder(const QString& source, const QString& folder,
                                               const QString& name, QSet<QString>& taken);
// The same for bytes of our own (the exported chat text).
std::expected<QString, QString> writeIntoFolder(const QString& folder, const QString& name,
                                                const QByteArray& bytes, QSet<QString>& taken);

}  // namespace norvalet::ui
