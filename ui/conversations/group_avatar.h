// A group's composed picture of up to nine member squares, and the picture of a conversation row:
// the views of the conversation list that read the members from the application state.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/app/models.h"

class QPainter;
class QRectF;

namespace norvalet::ui {

class ProfileAvatarCache;

class AppState;
class DSColors;

// The current members of a group (no leave epoch), earliest joined first, at most nine.
std::vector<Shared<GroupMember>> groupTileMembers(const SharedList<GroupMember>& members);

// A group's composed picture, for views that paint rows themselves: each tile the member's
// picture from the cache when it has one (asked for when unknown), else the member's initial.
void paintGroupTiles(QPainter& painter, const QRectF& box, const QString& name,
                     const SharedList<GroupMember>& members, const DSColors& colors,
                     ProfileAvatarCache* cache, qreal pixelRatio);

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
