// Decoding of images that come from outside the program (the interface's PNG bytes, the
// clipboard): the size is read from the header and checked before any pixel is allocated.
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace norvalet::desktop {

inline constexpr qint64 kMaxImageBytes = 400'000'000;
inline constexpr qint64 kMaxImagePixels = 100'000'000;

// True when a width by height image may be held: neither side 0, at most kMaxImagePixels.
bool imageSizeAllowed(qint64 width, qint64 height);

// The first frame of any format the image plug-ins read, as 32-bit ARGB (premultiplied, the form
// QPainter draws fastest); nothing for too many bytes, a header that names too many pixels, or
// bytes that do not decode.
std::optional<QImage> decodeBoundedImage(const QByteArray& bytes);

}  // namespace norvalet::desktop
