// Pictures of people: a coloured rounded square with the first character of the name (there is no
// profile-picture cache yet), the file-transfer assistant's emblem, and the tile layout of a group
// picture. Only values and Qt types go in; the group picture that reads its members from the
// application state is the conversation list's (ui/conversations/group_avatar.h).
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/design/kept_picture.h"

class QPainter;

namespace norvalet::ui {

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

// The file-transfer assistant's emblem, for views that paint rows themselves.
void paintFileTransferEmblem(QPainter& painter, const QRectF& box, qreal radius);

class Avatar : public QWidget {
 public:
  Avatar(QString name, std::optional<QString> userId, int size, bool group = false,
         qreal radius = 5, std::optional<QString> accessibleLabel = std::nullopt,
         QWidget* parent = nullptr);

  const QString& name() const { return m_name; }
  QString initial() const { return avatarInitial(m_name); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString m_name;
  std::optional<QString> m_userId;
  bool m_group;
  qreal m_radius;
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
