// Pictures of people: the user's profile picture when the avatar cache it is given has one, else a
// coloured rounded square with the first character of the name; the file-transfer assistant's
// emblem, and the tile layout of a group picture. Only values, Qt types and the cache go in; the
// group picture that reads its members from the application state is the conversation list's
// (ui/conversations/group_avatar.h).
#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/design/kept_picture.h"

class QPainter;

namespace norvalet::ui {

class ProfileAvatarCache;

// The first user-perceived character of `name` (a whole grapheme cluster) in upper case; empty
// for an empty name.
QString avatarInitial(const QString& name);

// The side of the square that a group picture is laid out in.
inline constexpr qreal kGroupTileSide = 36;

// The tiles of a group picture of `count` members (1 to 9) inside a kGroupTileSide square, in fill
// order: the first (possibly shorter) row at the top, each row centred.
std::vector<QRectF> groupTileRects(int count);

// The coloured square with the initial (or, for a group, the group glyph) of `name`.
void paintAvatarPlaceholder(QPainter& painter, const QRectF& box, const QString& name, bool group,
                            qreal radius);

// Gives every person's avatar under `root` (and under the dialogs it parents) the pictures of
// `cache`, unless the avatar was given a cache of its own.
void provideAvatarPictures(QWidget* root, ProfileAvatarCache* cache);

// The pictures' cache given to `view` or an ancestor, for views that paint rows of people
// themselves; `view` is repainted whenever the cache changes (connected once per cache).
ProfileAvatarCache* avatarPicturesFor(QWidget* view);

// A picture cut to cover the rounded box, centred.
void paintAvatarPicture(QPainter& painter, const QRectF& box, const QImage& picture, qreal radius);

// The cache's picture of a user, decoded to cover a square of `side` logical pixels, or a null
// image while there is none. A user the cache does not know yet is asked for, and the cache
// reports a change once the answer is in.
QImage cachedAvatarPicture(ProfileAvatarCache* cache, const std::optional<QString>& userId,
                           qreal side, qreal pixelRatio);

// A person's avatar as the rows of a list paint it: the cache's picture, else the placeholder.
void paintPersonAvatar(QPainter& painter, const QRectF& box, const QString& name,
                       const std::optional<QString>& userId, ProfileAvatarCache* cache,
                       qreal radius, qreal pixelRatio);

// The file-transfer assistant's emblem, for views that paint rows themselves.
void paintFileTransferEmblem(QPainter& painter, const QRectF& box, qreal radius);

class Avatar : public QWidget {
 public:
  Avatar(QString name, std::optional<QString> userId, int size, bool group = false,
         qreal radius = 5, std::optional<QString> accessibleLabel = std::nullopt,
         QWidget* parent = nullptr);

  const QString& name() const { return m_name; }
  QString initial() const { return avatarInitial(m_name); }
  // A person's avatar shows the cache's picture of its user once there is one; it asks the cache
  // when the user is unknown there, and follows the cache's changes.
  void usePictures(ProfileAvatarCache* cache);
  bool showsPicture() const { return !m_shown.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString m_name;
  std::optional<QString> m_userId;
  bool m_group;
  qreal m_radius;
  QPointer<ProfileAvatarCache> m_cache;
  bool m_lookedForCache = false;
  QImage m_shown;
  // Every message row shows one: it is drawn once and copied while the list scrolls.
  KeptPicture m_picture;
};

class FileTransferAssistantAvatar : public QWidget {
 public:
  explicit FileTransferAssistantAvatar(int size, qreal radius = 5, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal m_radius;
};

}  // namespace norvalet::ui
