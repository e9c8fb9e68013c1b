/*
 * Composes a group's picture from its members and chooses which kind of picture a conversation row
 * gets. GroupTileAvatar reads the member list from the application state on each paint and keeps
 * no copy; when the list is unknown, maybeLoad starts one load and marks it in m_loadingId. A
 * change of the state runs the rebuild callback, which may ask again and repaints.
 */
#include "ui/conversations/group_avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShowEvent>
#include <algorithm>

#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/design/ds_tokens.h"
#include "ui/kit/avatar.h"

namespace norvalet::ui {

// A null list gives no members. The sort is stable, so members who joined in the same epoch keep
// their list order and the tiles do not swap between paints. The cut to nine comes after the sort,
// otherwise it would drop by list position instead of by age.
std::vector<Shared<GroupMember>> groupTileMembers(const SharedList<GroupMember>& members) {
  std::vector<Shared<GroupMember>> current;
  if (!members) return current;
  for (const auto& member : *members) {
    if (!member->leftEpoch) current.push_back(member);
  }
  std::stable_sort(current.begin(), current.end(),
                   [](const auto& a, const auto& b) { return a->joinedEpoch < b->joinedEpoch; });
  if (current.size() > 9) current.resize(9);
  return current;
}

void paintGroupTiles(QPainter& painter, const QRectF& box, const QString& name,
                     const SharedList<GroupMember>& members, const DSColors& colors,
                     ProfileAvatarCache* cache, qreal pixelRatio) {
  const auto shown = groupTileMembers(members);
  if (shown.empty()) {
    paintAvatarPlaceholder(painter, box, name, true, 5);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // From here on, coordinates run from 0 to kGroupTileSide. One factor, taken from the width,
  // serves both axes, so the box is expected to be square.
  const qreal scale = box.width() / kGroupTileSide;
  painter.scale(scale, scale);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, kGroupTileSide, kGroupTileSide), 5, 5);
  // Intersecting keeps a clip the caller has already set, such as that of a list row.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.fillRect(QRectF(0, 0, kGroupTileSide, kGroupTileSide),
                   QColor::fromRgba(colors.groupTileBackground()));
  const auto rects = groupTileRects(static_cast<int>(shown.size()));
  // The loop runs over the rectangles and indexes the members, so groupTileRects must not give
  // more rectangles than the count it was passed.
  for (size_t i = 0; i < rects.size(); ++i) {
    // The tiles are drawn scaled: their pictures are decoded at the size they show.
    paintPersonAvatar(painter, rects[i], shown[i]->displayName, shown[i]->userId, cache, 0,
                      pixelRatio * scale);
  }
  painter.restore();
}

GroupTileAvatar::GroupTileAvatar(QString convId, QString name, int size, QWidget* parent)
    : QWidget(parent), m_convId(std::move(convId)), m_name(std::move(name)) {
  setFixedSize(size, size);
}

AppState* GroupTileAvatar::state() {
  // The members come with the conversations; their pictures with the avatars.
  const auto rebuild = [this] {
    maybeLoad();
    update();
  };
  // Called for its subscription to the avatars; the state itself is returned by the second call.
  AppStateScope::maybeOf(this, rebuild, AppAspect::avatars);
  return AppStateScope::maybeOf(this, rebuild, AppAspect::conversations);
}

void GroupTileAvatar::setInputs(const QString& convId, const QString& name) {
  // A new conversation may load at once, even while the previous one's load is running; a mere
  // change of name keeps the mark.
  if (convId != m_convId) m_loadingId.reset();
  m_convId = convId;
  m_name = name;
  maybeLoad();
  update();
}

void GroupTileAvatar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  maybeLoad();
}

void GroupTileAvatar::maybeLoad() {
  AppState* appState = state();
  // A list that is known but empty is not null, so it ends the asking too.
  if (!appState || appState->groups().groupMembersOf(m_convId)) return;
  if (!appState->actions().loadGroupMembers || m_loadingId == m_convId) return;
  // Marked before the call, because the coroutine starts running at once and may clear the mark
  // before it returns.
  m_loadingId = m_convId;
  load(m_convId);
}

// The id is taken by value: m_convId can change, or the widget can go, while the load is awaited.
QCoro::Task<> GroupTileAvatar::load(QString convId) {
  QPointer<GroupTileAvatar> self(this);
  AppState* appState = AppStateScope::maybeRead(this);
  try {
    co_await appState->actions().loadGroupMembers(convId);
  } catch (...) {
    // A failed load leaves the group glyph; the next change asks again.
  }
  // The comparison keeps a late load of an earlier conversation from clearing the mark of the
  // current one.
  if (self && self->isVisible() && self->m_loadingId == convId) self->m_loadingId.reset();
}

void GroupTileAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  AppState* appState = state();
  paintGroupTiles(painter, QRectF(rect()), m_name,
                  appState ? appState->groups().groupMembersOf(m_convId) : nullptr,
                  DSColors::of(palette()), appState ? &appState->avatars() : nullptr,
                  devicePixelRatioF());
}

// The assistant is tested before the group flag, so it wins over both other kinds. Without a state
// the title serves as the name and the assistant is not recognised.
QWidget* makeConversationAvatar(const ConversationSummary& conversation, int size,
                                AppState* state, QWidget* parent) {
  const QString name = state ? state->displayNameOf(conversation) : conversation.title;
  if (state && state->chat().isFileTransferAssistant(conversation.convId)) {
    return new FileTransferAssistantAvatar(size, 5, parent);
  }
  if (!conversation.isGroup) return new Avatar(name, conversation.peerUserId, size, false, 5,
                                               std::nullopt, parent);
  return new GroupTileAvatar(conversation.convId, name, size, parent);
}

}  // namespace norvalet::ui
