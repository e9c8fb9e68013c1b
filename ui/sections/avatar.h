// Pictures of people and conversations. There is no profile-picture cache yet, so every person
// is drawn as a coloured rounded square with the first character of the name, and a group as a
// composition of up to nine member squares.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/app/models.h"
#include "ui/design/kept_picture.h"

class QPainter;

namespace norvalet::ui {

class AppState;
class DSColors;

// The first user-perceived character of `name` (a whole grapheme cluster) in upper case; empty
// for an empty name.
QString avatarInitial(const QString& name);

// The current members of a group (no leave epoch), earliest joined first, at most nine.
std::vector<Shared<GroupMember>> groupTileMembers(const SharedList<GroupMember>& members);

// The tiles of a group picture of `count` members (1 to 9) inside a 36 by 36 square, in fill
// order: the first (possibly shorter) row at the top, each row centred.
std::vector<QRectF> groupTileRects(int count);

// The coloured square with the initial (or, for a group, the group glyph) of `name`.
void paintAvatarPlaceholder(QPainter& painter, const QRectF& box, const QString& name, bool group,
                            qreal radius);

// The file-transfer assistant's emblem and a group's composed picture, for views that paint rows
// themselves.
void paintFileTransferEmblem(QPainter& painter, const QRectF& box, qreal radius);
void paintGroupTiles(QPainter& painter, const QRectF& box, const QString& name,
                     const SharedList<GroupMember>& members, const DSColors& colors);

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

// A group's picture. Asks for the member list once per view while none is known.
class GroupTileAvatar : public QWidget {
 public:
  GroupTileAvatar(QString convId, QString name, int size = 36, QWidget* parent = nullptr);

  void setInputs(const QString& convId, const QString& name);
  const std::optional<QString>& loadingId() const { return m_loadingId; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  AppState* state();
  void maybeLoad();
  QCoro::Task<> load(QString convId);

  QString m_convId;
  QString m_name;
  std::optional<QString> m_loadingId;
};

// The picture of a conversation row: the file-transfer assistant's emblem, a person, or a group.
QWidget* makeConversationAvatar(const ConversationSummary& conversation, int size,
                                AppState* state, QWidget* parent = nullptr);

}  // namespace norvalet::ui
