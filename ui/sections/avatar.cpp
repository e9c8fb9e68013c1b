/*
 * Paints the avatars of people, groups and the file transfer assistant, and picks the widget for a
 * conversation. A person is a coloured box with an initial; a group with known current members is
 * a tile of up to nine such boxes, otherwise a box with the group glyph. GroupTileAvatar asks the
 * app state to load members when it is shown, given new inputs or called back by the state, while
 * painting just reads what is there.
 */
#include "ui/sections/avatar.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/design/avatar_color.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

// Tile geometry in a 36-unit square that is later scaled to the widget. The inset on both sides
// and the inner area add up to the side, 2 * 1.2492 + 33.5016 = 36, so these values must change
// together.
constexpr qreal kTileSide = 36;
constexpr qreal kTileInset = 1.2492;
constexpr qreal kTileInner = 33.5016;
constexpr qreal kTileGap = 1.0008;
constexpr QRgb kAccent = 0xFF07C160;

void paintGlyph(QPainter& painter, const QRectF& box, AppIcon icon, AppIconVariant variant,
                qreal side, const QColor& color) {
  const IconGlyph* glyph = AppIconGlyphs::glyph(icon, variant);
  if (!glyph) return;
  const QRectF area(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  paintAppIcon(painter, area, *glyph, color);
}

}  // namespace

QString avatarInitial(const QString& name) {
  if (name.isEmpty()) return {};
  // Cuts at a grapheme boundary, not after one QChar, so an emoji or a letter with a combining
  // accent stays whole. Upper-casing comes last and may lengthen the result: "ß" becomes "SS".
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  return name.left(end > 0 ? end : name.size()).toUpper();
}

std::vector<Shared<GroupMember>> groupTileMembers(const SharedList<GroupMember>& members) {
  std::vector<Shared<GroupMember>> current;
  if (!members) return current;
  for (const auto& member : *members) {
    if (!member->leftEpoch) current.push_back(member);
  }
  // Sorting comes before the cut, so the nine earliest to join are kept. The sort is stable, so
  // members with the same joinedEpoch keep their list order.
  std::stable_sort(current.begin(), current.end(),
                   [](const auto& a, const auto& b) { return a->joinedEpoch < b->joinedEpoch; });
  if (current.size() > 9) current.resize(9);
  return current;
}

// Places up to four squares in two columns and more in three, with the block centred. For 5 there
// are 2 rows, the side is (33.5016 - 2 * 1.0008) / 3 = 10.5, the block is 22.0008 high and y
// starts at 6.9996. A single square keeps the two-column side of 16.2504.
std::vector<QRectF> groupTileRects(int count) {
  std::vector<QRectF> rects;
  if (count < 1) return rects;
  count = std::min(count, 9);
  const int columns = count > 4 ? 3 : 2;
  const int rows = (count + columns - 1) / columns;
  const qreal side = (kTileInner - (columns - 1) * kTileGap) / columns;
  const qreal blockHeight = rows * side + (rows - 1) * kTileGap;
  qreal y = kTileInset + (kTileInner - blockHeight) / 2;
  // The short row goes on top: 5 gives 5 - 3 * 1 = 2 above 3, and 7 gives 1 above two rows of 3. A
  // full grid gets a full first row.
  const int firstRow = count - columns * (rows - 1);
  for (int row = 0; row < rows; ++row) {
    const int inRow = row == 0 ? firstRow : columns;
    const qreal rowWidth = inRow * side + (inRow - 1) * kTileGap;
    qreal x = kTileInset + (kTileInner - rowWidth) / 2;
    for (int i = 0; i < inRow; ++i) {
      rects.emplace_back(x, y, side, side);
      x += side + kTileGap;
    }
    y += side + kTileGap;
  }
  return rects;
}

void paintAvatarPlaceholder(QPainter& painter, const QRectF& box, const QString& name, bool group,
                            qreal radius) {
  fillRoundedBox(painter, box, radius, QColor::fromRgba(avatarColorValue(name)));
  const qreal glyphSize = 0.42 * box.width();
  if (group) {
    paintGlyph(painter, box, AppIcon::group, AppIconVariant::filled, glyphSize, Qt::white);
    return;
  }
  const QString initial = avatarInitial(name);
  if (initial.isEmpty()) return;
  painter.save();
  QFont font = painter.font();
  // A box 36 wide gives 15 pixels. The lower bound matters for tiny boxes, since setPixelSize does
  // not accept 0.
  font.setPixelSize(std::max(1, qRound(glyphSize)));
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignCenter, initial);
  painter.restore();
}

void paintFileTransferEmblem(QPainter& painter, const QRectF& box, qreal radius) {
  const QColor accent = QColor::fromRgba(kAccent);
  fillRoundedBox(painter, box, radius, accent);
  paintGlyph(painter, box, AppIcon::folder, AppIconVariant::outline, 0.56 * box.width(),
             Qt::white);
  // Drawn after the white folder and in the background colour, so the arrow looks cut out of it.
  paintGlyph(painter, box.translated(0, 0.03 * box.height()), AppIcon::arrowRight,
             AppIconVariant::outline, 0.28 * box.width(), accent);
}

void paintGroupTiles(QPainter& painter, const QRectF& box, const QString& name,
                     const SharedList<GroupMember>& members, const DSColors& colors) {
  const auto shown = groupTileMembers(members);
  // Also taken when the list is null or everyone in it has left.
  if (shown.empty()) {
    paintAvatarPlaceholder(painter, box, name, true, 5);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  const qreal scale = box.width() / kTileSide;
  painter.scale(scale, scale);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, kTileSide, kTileSide), 5, 5);
  // Intersecting keeps a clip the caller has already set, and it must precede the fill for the
  // corners to come out round.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.fillRect(QRectF(0, 0, kTileSide, kTileSide),
                   QColor::fromRgba(colors.groupTileBackground()));
  // shown holds one to nine members here, so there is one rectangle for each and the shared index
  // stays in range.
  const auto rects = groupTileRects(static_cast<int>(shown.size()));
  for (size_t i = 0; i < rects.size(); ++i) {
    paintAvatarPlaceholder(painter, rects[i], shown[i]->displayName, false, 0);
  }
  painter.restore();
}

Avatar::Avatar(QString name, std::optional<QString> userId, int size, bool group, qreal radius,
               std::optional<QString> accessibleLabel, QWidget* parent)
    : QWidget(parent),
      m_name(std::move(name)),
      m_userId(std::move(userId)),
      m_group(group),
      m_radius(radius) {
  setFixedSize(size, size);
  if (accessibleLabel) {
    setAccessibleName(*accessibleLabel);
  } else {
    // Decoration only: the row beside it names the person.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
  }
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  m_picture.paint(painter, size(), [this](QPainter& target) {
    paintAvatarPlaceholder(target, QRectF(rect()), m_name, m_group, m_radius);
  });
}

void Avatar::changeEvent(QEvent* event) {
  // The initial is drawn with the widget's font, so a picture made with the old one would be out
  // of date.
  if (event->type() == QEvent::FontChange) m_picture.clear();
  QWidget::changeEvent(event);
}

FileTransferAssistantAvatar::FileTransferAssistantAvatar(int size, qreal radius, QWidget* parent)
    : QWidget(parent), m_radius(radius) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("文件传输助手"));
}

void FileTransferAssistantAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFileTransferEmblem(painter, QRectF(rect()), m_radius);
}

GroupTileAvatar::GroupTileAvatar(QString convId, QString name, int size, QWidget* parent)
    : QWidget(parent), m_convId(std::move(convId)), m_name(std::move(name)) {
  setFixedSize(size, size);
}

AppState* GroupTileAvatar::state() {
  return AppStateScope::maybeOf(
      this,
      [this] {
        maybeLoad();
        update();
      },
      AppAspect::conversations);
}

void GroupTileAvatar::setInputs(const QString& convId, const QString& name) {
  // Forgetting the old id lets a later return to that conversation ask for its members again.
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
  if (!appState || appState->groupMembersOf(m_convId)) return;
  if (!appState->actions().loadGroupMembers || m_loadingId == m_convId) return;
  // Set before the call, because a QCoro task runs at once up to its first suspension and a state
  // callback in that time would start a second load.
  m_loadingId = m_convId;
  load(m_convId);
}

QCoro::Task<> GroupTileAvatar::load(QString convId) {
  // The widget may be deleted while the load is awaited, so it is reached through a QPointer
  // afterwards. convId is taken by value for the same wait, as m_convId can change meanwhile.
  QPointer<GroupTileAvatar> self(this);
  AppState* appState = AppStateScope::maybeRead(this);
  try {
    co_await appState->actions().loadGroupMembers(convId);
  } catch (...) {
    // A failed load leaves the group glyph; the next change asks again.
  }
  // A load for A that ends after the widget moved on to B must leave B's mark in place, hence the
  // comparison.
  if (self && self->isVisible() && self->m_loadingId == convId) self->m_loadingId.reset();
}

void GroupTileAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  AppState* appState = AppStateScope::maybeRead(this);
  paintGroupTiles(painter, QRectF(rect()), m_name,
                  appState ? appState->groupMembersOf(m_convId) : nullptr,
                  DSColors::of(palette()));
}

// The assistant is tested first, so it wins over isGroup; without a state it cannot be recognised
// and the name falls back to the title. The caller gets a new widget owned by parent, or by itself
// if parent is null.
QWidget* makeConversationAvatar(const ConversationSummary& conversation, int size,
                                AppState* state, QWidget* parent) {
  const QString name = state ? state->displayNameOf(conversation) : conversation.title;
  if (state && state->isFileTransferAssistant(conversation.convId)) {
    return new FileTransferAssistantAvatar(size, 5, parent);
  }
  if (!conversation.isGroup) return new Avatar(name, conversation.peerUserId, size, false, 5,
                                               std::nullopt, parent);
  return new GroupTileAvatar(conversation.convId, name, size, parent);
}

}  // namespace norvalet::ui
