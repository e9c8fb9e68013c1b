// Which preview a file gets, by the extension of its name.
#pragma once

#include <QString>
#include <optional>

namespace norvalet::ui {

enum class PreviewCategory { image, video, audio, pdf, word, excel, ppt, text, none };

// The name sent to the desktop program as the window's category ("image", ..., "none").
QString previewCategoryName(PreviewCategory category);
PreviewCategory previewCategoryOf(const QString& fileName);
// The text after the last "." in lower case; empty without a dot.
QString previewFileExtension(const QString& fileName);
// Whether the preview page renders the file itself.
bool isWebRenderable(const QString& fileName);
// "512 B", "1.5 KB", "1 MB"; empty without a size.
QString previewSizeText(std::optional<qint64> size);
// The file name with the characters no file name may hold removed and blanks trimmed; "file"
// when nothing usable is left.
QString previewSafeFileName(const QString& fileName);

}  // namespace norvalet::ui
