// What kind of file a name stands for, the colour and label its icon carries, and the size text
// of file cards. Bubbles, quotes, history rows and the favorites list all classify files here.
#pragma once

#include <QRgb>
#include <QString>
#include <QtGlobal>

namespace norvalet::ui {

enum class FileKind { pdf, word, excel, powerpoint, archive, text, image, audio, video, unknown };

// By the lower-cased text after the last "." of the whole name; anything unlisted is unknown.
FileKind fileKindFromFileName(const QString& name);
// "PDF", "W", "X", "P", "TXT", "?"; empty for the kinds that draw a glyph or a zipper.
QString fileKindLabel(FileKind kind);
QRgb fileKindColor(FileKind kind);

// "512B", "2KB", "1MB", "1.5GB": no blank before the unit; negative counts read as 0.
QString fileSizeText(qint64 bytes);

}  // namespace norvalet::ui
