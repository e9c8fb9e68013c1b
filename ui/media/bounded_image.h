// Pictures from peers decoded safely: the size is read from the file's header before anything is
// allocated, the picture is decoded straight at the size it is shown at, and Qt's allocation
// limit stays in force, so a crafted file cannot make a view allocate more than it shows.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace norvalet::ui {

// The picture's size from its header (orientation applied), or none when the file is missing or
// not a picture Qt can read.
std::optional<QSize> imageFileSize(const QString& path);

// The picture decoded at most `width` pixels wide (never enlarged), its aspect kept; a null image
// when it cannot be read.
QImage decodeImageAtWidth(const QString& path, int width);
// The same, bounded by a height instead.
QImage decodeImageAtHeight(const QString& path, int height);
// The picture decoded to fit inside `box` (never enlarged).
QImage decodeImageToFit(const QString& path, QSize box);

// The part of `image` that covers a box of this aspect, centred (the overflow cropped).
QRectF coverSourceRect(QSizeF image, QSizeF box);

}  // namespace norvalet::ui
