/*
 * Sorts files by the extension of their name and builds two texts for them, a readable size and a
 * cleaned file name. No file is opened, so a wrong extension gives a wrong category.
 * previewCategoryOf and isWebRenderable both compare the lower-case result of previewFileExtension
 * with fixed lists, which therefore have to be written in lower case. The two lists are
 * independent: "pdf" has a category but is not web renderable.
 */
#include "ui/bridges/preview_category.h"

#include <QStringList>

namespace norvalet::ui {

// No default case, so a compiler can warn when a new category has no name. The return after the
// switch serves none and any value outside the enum.
QString previewCategoryName(PreviewCategory category) {
  switch (category) {
    case PreviewCategory::image:
      return QStringLiteral("image");
    case PreviewCategory::video:
      return QStringLiteral("video");
    case PreviewCategory::audio:
      return QStringLiteral("audio");
    case PreviewCategory::pdf:
      return QStringLiteral("pdf");
    case PreviewCategory::word:
      return QStringLiteral("word");
    case PreviewCategory::excel:
      return QStringLiteral("excel");
    case PreviewCategory::ppt:
      return QStringLiteral("ppt");
    case PreviewCategory::text:
      return QStringLiteral("text");
    case PreviewCategory::none:
      break;
  }
  return QStringLiteral("none");
}

QString previewFileExtension(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // "Photo.PNG" gives "png", "a.tar.gz" gives "gz", ".md" gives "md" and "name." gives an empty
  // text, the same as a name without a dot.
  return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

PreviewCategory previewCategoryOf(const QString& fileName) {
  // Built once, on the first call. No extension stands in two rows, so the order of the rows does
  // not affect the result.
  static const std::pair<PreviewCategory, QStringList> kTable[] = {
      {PreviewCategory::image, {"jpg", "jpeg", "png", "gif", "heic", "webp", "bmp", "tif", "tiff"}},
      {PreviewCategory::video, {"mp4", "mov", "m4v", "avi", "mkv", "wmv"}},
      {PreviewCategory::audio, {"mp3", "m4a", "wav", "aac", "flac", "ogg", "amr"}},
      {PreviewCategory::pdf, {"pdf"}},
      {PreviewCategory::word, {"doc", "docx", "wps", "rtf", "pages"}},
      {PreviewCategory::excel, {"xls", "xlsx", "csv", "et", "numbers"}},
      {PreviewCategory::ppt, {"ppt", "pptx", "dps", "key"}},
      {PreviewCategory::text, {"txt", "md", "log"}},
  };
  const QString extension = previewFileExtension(fileName);
  if (extension.isEmpty()) return PreviewCategory::none;
  for (const auto& [category, extensions] : kTable) {
    if (extensions.contains(extension)) return category;
  }
  return PreviewCategory::none;
}

bool isWebRenderable(const QString& fileName) {
  // Narrower than the categories: "docx" and "pptx" are here, "doc" and "ppt" are not, though they
  // share a category.
  static const QStringList kRenderable = {"docx", "xlsx", "xls", "csv", "pptx", "txt", "md", "log"};
  return kRenderable.contains(previewFileExtension(fileName));
}

QString previewSizeText(std::optional<qint64> size) {
  // An unknown size gives an empty text, a known size of zero gives "0 B".
  if (!size) return {};
  if (*size < 1024) return QString::number(*size) + QStringLiteral(" B");
  static const char* const kUnits[] = {"KB", "MB", "GB"};
  double value = double(*size);
  // Starts one below "KB" because the first division moves it to 0. Sizes under 1024 have already
  // returned, so the loop runs at least once and -1 is never used as an index.
  int unit = -1;
  // The unit is chosen before rounding: 1,048,575 bytes are 1024 KB.
  while (unit < 2 && value >= 1024) {
    // 1536 becomes 1.5 with unit 0, "1.5 KB". The loop stops at "GB", so larger sizes stay there:
    // 2048 GB is not turned into a bigger unit.
    value /= 1024;
    ++unit;
  }
  QString text = QString::number(value, 'f', 1);
  // 1,048,576 bytes format as "1.0" and read "1 MB".
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString previewSafeFileName(const QString& fileName) {
  static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
  QString safe;
  for (QChar c : fileName) {
    const ushort u = c.unicode();
    // Drops the character without a substitute, control characters included: "a/b:c.txt" becomes
    // "abc.txt".
    if (kForbidden.contains(c) || u <= 0x1F || (u >= 0x7F && u <= 0x9F)) continue;
    safe += c;
  }
  // Trimmed after the removal, which can bring blanks to the edge: "? a" becomes "a". The test for
  // dots comes last for the same reason, so " .. " ends as "file" and never as the parent folder's
  // name.
  safe = safe.trimmed();
  if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
    return QStringLiteral("file");
  }
  return safe;
}

}  // namespace norvalet::ui
