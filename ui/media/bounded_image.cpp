/*
 * Reads picture sizes from file headers, decodes at a bounded size, and runs shared decodes on the
 * global thread pool. The decode functions differ only in the limits they pass to within(), which
 * decodeScaled() applies to the header's size. PictureDecodes adds a list of recent results and a
 * table of running decodes, both keyed by candidates and width. A worker touches neither: it posts
 * its picture to the application's thread, which stores it and then calls the waiters.
 */
#include "ui/media/bounded_image.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <list>
#include <vector>

namespace norvalet::ui {
namespace {

// The header's size in the orientation the picture is shown in.
std::optional<QSize> headerSize(QImageReader& reader) {
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  // The reader reports the stored size. The 90 degree bit is also set in the 270 degree and the
  // mirrored quarter turns, so this one test covers each case that swaps the sides.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  return size;
}

QImage decodeScaled(const QString& path, const std::function<QSize(QSize)>& target) {
  QImageReader reader(path);
  const std::optional<QSize> size = headerSize(reader);
  if (!size) return QImage();
  QSize scaled = target(*size);
  if (scaled.isEmpty()) return QImage();
  // The reader scales before rotating: ask for the unrotated form of the size.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
  if (scaled != reader.size()) reader.setScaledSize(scaled);
  return reader.read();
}

QSize within(QSize source, double limitW, double limitH) {
  // The cap of 1.0 prevents enlarging. 1200 x 900 at width 220 gives a factor of 0.1833 and 220 x
  // 165. Very flat pictures could round to a side of 0, hence the minimum of 1.
  const double factor = std::min({1.0, limitW / source.width(), limitH / source.height()});
  return QSize(std::max(1, static_cast<int>(std::lround(source.width() * factor))),
               std::max(1, static_cast<int>(std::lround(source.height() * factor))));
}

}  // namespace

std::optional<QSize> imageFileSize(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QImageReader reader(path);
  return headerSize(reader);
}

QImage decodeImageAtWidth(const QString& path, int width) {
  // The huge second limit leaves the height unbounded; a width of zero or less counts as 1.
  return decodeScaled(path, [width](QSize s) { return within(s, std::max(width, 1), 1e9); });
}

QImage decodeImageAtHeight(const QString& path, int height) {
  return decodeScaled(path, [height](QSize s) { return within(s, 1e9, std::max(height, 1)); });
}

QImage decodeImageToFit(const QString& path, QSize box) {
  return decodeScaled(path, [box](QSize s) {
    return within(s, std::max(box.width(), 1), std::max(box.height(), 1));
  });
}

QRectF coverSourceRect(QSizeF image, QSizeF box, Qt::Alignment alignment) {
  // Avoids dividing by a zero side; the whole image is the answer.
  if (image.isEmpty() || box.isEmpty()) return QRectF(QPointF(0, 0), image);
  // The larger ratio fills the box on both axes. For 2000 x 200 in 220 x 60 it is 0.3, not 0.11,
  // so 733.3 x 200 of the source shows.
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  const double x = alignment & Qt::AlignLeft ? 0 : (image.width() - shown.width()) / 2;
  const double y = alignment & Qt::AlignTop ? 0 : (image.height() - shown.height()) / 2;
  return QRectF(x, y, shown.width(), shown.height());
}

DecodedPicture decodeFirstAtWidth(const QStringList& candidates, int width) {
  for (const QString& candidate : candidates) {
    QImage image = decodeImageAtWidth(candidate, width);
    if (!image.isNull()) return {std::move(image), candidate};
  }
  return {};
}

namespace {

// Equality includes the order of the candidates, because the first one that decodes wins.
struct PictureKey {
  QStringList candidates;
  int width = 0;
  bool operator==(const PictureKey&) const = default;
};

struct Waiter {
  QPointer<QObject> receiver;
  std::function<void(const DecodedPicture&)> done;
};

// Only the event loop's thread touches these; the workers hand their results back to it.
std::list<std::pair<PictureKey, DecodedPicture>> g_kept;
std::vector<std::pair<PictureKey, std::vector<Waiter>>> g_running;
// Atomic because workers increment it while other threads may read it.
std::atomic<int> g_decodes{0};

void keep(const PictureKey& key, const DecodedPicture& picture) {
  g_kept.emplace_front(key, picture);
  while (static_cast<int>(g_kept.size()) > PictureDecodes::kKept) g_kept.pop_back();
}

}  // namespace

std::optional<DecodedPicture> PictureDecodes::kept(const QStringList& candidates, int width) {
  const PictureKey key{candidates, width};
  for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
    if (it->first == key) {
      // Moves the hit to the front without copying, so the entry dropped when the list is full is
      // the one unused for longest.
      g_kept.splice(g_kept.begin(), g_kept, it);
      return g_kept.front().second;
    }
  }
  return std::nullopt;
}

void PictureDecodes::request(const QStringList& candidates, int width, QObject* receiver,
                             std::function<void(const DecodedPicture&)> done) {
  const PictureKey key{candidates, width};
  // An identical decode is already running, so the caller just joins its waiters. Kept results are
  // not consulted here; that is what kept() is for.
  for (auto& [running, waiters] : g_running) {
    if (running == key) {
      waiters.push_back({receiver, std::move(done)});
      return;
    }
  }
  g_running.push_back({key, {{receiver, std::move(done)}}});
  QThreadPool::globalInstance()->start([key] {
    ++g_decodes;
    DecodedPicture picture = decodeFirstAtWidth(key.candidates, key.width);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [key, picture = std::move(picture)] {
          // Stored even when no candidate decoded, so a kept result can hold a null image.
          keep(key, picture);
          std::vector<Waiter> waiters;
          for (auto it = g_running.begin(); it != g_running.end(); ++it) {
            if (it->first == key) {
              // The waiters are taken out and the entry erased before any callback runs. A
              // callback may call request() again, which can grow the table and would otherwise
              // join a decode that has already finished.
              waiters = std::move(it->second);
              g_running.erase(it);
              break;
            }
          }
          for (const Waiter& waiter : waiters) {
            if (waiter.receiver) waiter.done(picture);
          }
        },
        Qt::QueuedConnection);
  });
}

int PictureDecodes::decodes() { return g_decodes.load(); }

}  // namespace norvalet::ui
