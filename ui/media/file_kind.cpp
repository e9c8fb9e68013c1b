/*
 * Sorts file names into kinds by looking the last extension up in one hash, and gives each kind a
 * label and a colour through plain switches. Files are never opened, so their content has no say
 * in the result. The size text is independent of kinds and picks its unit in steps of 1024.
 */
#include "ui/media/file_kind.h"

#include <QHash>
#include <cmath>
#include <initializer_list>

namespace norvalet::ui {
namespace {

// Built on the first call and shared from then on. Keys must be lower case, because the lookup
// lower-cases the name's extension; an extension listed twice would take the later kind.
const QHash<QString, FileKind>& extensionTable() {
  static const QHash<QString, FileKind> table = [] {
    QHash<QString, FileKind> out;
    const auto add = [&](FileKind kind, std::initializer_list<const char*> extensions) {
      for (const char* extension : extensions) out.insert(QString::fromLatin1(extension), kind);
    };
    add(FileKind::pdf, {"pdf"});
    add(FileKind::word, {"doc", "docx", "wps", "rtf", "pages"});
    add(FileKind::excel, {"xls", "xlsx", "csv", "et", "numbers"});
    add(FileKind::powerpoint, {"ppt", "pptx", "dps", "key"});
    add(FileKind::archive, {"zip", "rar", "7z", "gz", "tgz", "tar", "bz2", "xz"});
    add(FileKind::text, {"txt", "md", "log"});
    add(FileKind::image, {"jpg", "jpeg", "png", "gif", "heic", "webp", "bmp", "tif", "tiff"});
    add(FileKind::audio, {"mp3", "m4a", "wav", "aac", "flac", "ogg", "amr"});
    add(FileKind::video, {"mp4", "mov", "m4v", "avi", "mkv", "wmv"});
    return out;
  }();
  return table;
}

}  // namespace

FileKind fileKindFromFileName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return FileKind::unknown;
  // "archive.tar.gz" looks up "gz". "notes." looks up an empty key, which the table does not hold,
  // and so ends as unknown.
  return extensionTable().value(name.mid(dot + 1).toLower(), FileKind::unknown);
}

// There is no default case, so a compiler that checks enum switches can point out a kind added
// later.
QString fileKindLabel(FileKind kind) {
  switch (kind) {
    case FileKind::pdf:
      return QStringLiteral("PDF");
    case FileKind::word:
      return QStringLiteral("W");
    case FileKind::excel:
      return QStringLiteral("X");
    case FileKind::powerpoint:
      return QStringLiteral("P");
    case FileKind::text:
      return QStringLiteral("TXT");
    case FileKind::unknown:
      return QStringLiteral("?");
    case FileKind::archive:
    case FileKind::image:
    case FileKind::audio:
    case FileKind::video:
      break;
  }
  return QString();
}

// Values are 0xAARRGGBB and fully opaque; the light icon form swaps in its own alpha later.
QRgb fileKindColor(FileKind kind) {
  switch (kind) {
    case FileKind::pdf:
      return 0xFFCE5550;
    case FileKind::word:
      return 0xFF3D7BDA;
    case FileKind::excel:
      return 0xFF50AA60;
    case FileKind::powerpoint:
      return 0xFFE0714C;
    case FileKind::archive:
      return 0xFFBE8142;
    case FileKind::text:
      return 0xFF6F8BB3;
    case FileKind::image:
      return 0xFF3FA0A6;
    case FileKind::audio:
      return 0xFF8C6BD6;
    case FileKind::video:
      return 0xFF4F7FD6;
    case FileKind::unknown:
      break;
  }
  return 0xFFDDE0EA;
}

QString fileSizeText(qint64 bytes) {
  constexpr qint64 kKb = 1024;
  constexpr qint64 kMb = kKb * 1024;
  constexpr qint64 kGb = kMb * 1024;
  bytes = std::max<qint64>(bytes, 0);
  const auto rounded = [](double value) { return QString::number(std::llround(value)); };
  if (bytes < kKb) return QString::number(bytes) + QStringLiteral("B");
  // The unit is chosen before rounding, so 1048575 bytes stay in this branch and read "1024KB".
  // Halves round up: 1536 bytes are 1.5 and give "2KB".
  if (bytes < kMb) return rounded(double(bytes) / kKb) + QStringLiteral("KB");
  if (bytes < kGb) return rounded(double(bytes) / kMb) + QStringLiteral("MB");
  // Only gigabytes keep a decimal: 1610612736 bytes give "1.5GB".
  return QString::number(double(bytes) / kGb, 'f', 1) + QStringLiteral("GB");
}

}  // namespace norvalet::ui
