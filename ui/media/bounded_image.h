// Pictures from peers decoded safely: the size is read from the file's header before anything is
// allocated, the picture is decoded straight at the size it is shown at, and Qt's allocation
// limit stays in force, so a crafted file cannot make a view allocate more than it shows.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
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

// The part of `image` that covers a box of this aspect, the overflow cropped: centred, or
// kept at the start (left, top) of the axis whose alignment says so.
QRectF coverSourceRect(QSizeF image, QSizeF box, Qt::Alignment alignment = Qt::AlignCenter);

// The first of the candidate files that decodes at `width`, and which one it was.
struct DecodedPicture {
  QImage image;
  QString path;  // empty when none decoded
};
DecodedPicture decodeFirstAtWidth(const QStringList& candidates, int width);

// Pictures of the message list decoded away from the event loop: a row that scrolls into view
// paints its box at once and its picture when the decode is done, so a frame never waits for a
// photograph. The latest decodes are kept, so a row built again shows its picture at once.
class PictureDecodes {
 public:
  static constexpr int kKept = 96;

  // The kept result for these candidates at this width, if any.
  static std::optional<DecodedPicture> kept(const QStringList& candidates, int width);
  // Decodes on a worker thread and calls `done` on the event loop unless `receiver` is gone.
  // Requests for the same candidates and width share one decode.
  static void request(const QStringList& candidates, int width, QObject* receiver,
                      std::function<void(const DecodedPicture&)> done);
  // Decodes run since the program started.
  static int decodes();
};

}  // namespace norvalet::ui
