// The picture of one profile file as one fetch found it. Two of them are equal only for the same
// file, unchanged (time and size), from the same fetch: a view that holds one redraws when a new
// fetch or a replaced file gives it another. Decoding waits until a size is drawn.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

namespace norvalet::ui {

// Marks one fetch; compared by identity.
struct ProfileFetchToken {};
using ProfileFetchTokenPtr = std::shared_ptr<const ProfileFetchToken>;

class ProfileAssetImage {
 public:
  // None when the file cannot be found or read.
  static std::optional<ProfileAssetImage> fromPath(const QString& path, ProfileFetchTokenPtr token);

  const QString& path() const { return m_path; }
  const QDateTime& modified() const { return m_modified; }
  qint64 size() const { return m_size; }
  const ProfileFetchTokenPtr& token() const { return m_token; }

  // The picture decoded to cover a square of `side` logical pixels: the header is read first,
  // the decode happens at the quantised width, and a picture whose header is unreadable or
  // larger than the image reader's allocation limit allows gives a null image. The last decode is
  // kept (shared by copies of this image), and asking again for the same size reads no file.
  QImage coverImage(qreal side, qreal pixelRatio) const;

  bool operator==(const ProfileAssetImage& other) const;

 private:
  struct Decoded {
    qreal side = 0;
    qreal pixelRatio = 0;
    int width = 0;
    QImage image;
  };

  QString m_path;
  QDateTime m_modified;
  qint64 m_size = 0;
  ProfileFetchTokenPtr m_token;
  std::shared_ptr<Decoded> m_decoded = std::make_shared<Decoded>();
};

}  // namespace norvalet::ui
