/*
 * Finds the "@" query at the caret, filters the group's members by it, writes the chosen name into
 * the text, and shows the candidates in a small panel with an arrow at its lower edge. The text
 * functions keep no state and work on offsets into the string. The panel holds the candidates, the
 * highlight and the hovered row; its rows read the last two when they paint and report the mouse
 * back to it. New candidates rebuild the rows, while a moved highlight just repaints and scrolls.
 */
#include "ui/composer/mention_picker.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/kit/avatar.h"

namespace norvalet::ui {

namespace {

struct MentionColors {
  QRgb background, border, hover, highlight;
};

// Looked up from the palette at each paint, so a switch between light and dark shows with the next
// repaint. The values are 0xAARRGGBB and fully opaque.
MentionColors mentionColors(const QPalette& palette) {
  if (brightnessOf(palette) == Brightness::dark)
    return {0xFF2B2B2D, 0xFF3A3A3C, 0xFF353537, 0xFF444446};
  return {0xFFEEEEF0, 0xFFE1E1E3, 0xFFE3E3E5, 0xFFD5D5D7};
}

// The arrow spans x 79 to 91 of the panel, with its tip at 85.
constexpr int kArrowWidth = 12;
constexpr int kArrowLeft = 79;

}  // namespace

// For "hi @bo" with the caret at 6, the "@" is at 3 and typed is "bo". White space between the "@"
// and the caret means no query, so "hi @bo x" with the caret at the end gives none. An "@"
// directly before the caret gives an empty typed.
std::optional<MentionQuery> activeMentionQuery(const QString& text, int caret) {
  if (caret <= 0 || caret > text.size()) return std::nullopt;
  // The search starts at the character before the caret, so an "@" after it is not seen. A caret
  // of 0 had to be refused above: the start would be -1, which lastIndexOf takes as the end of the
  // string.
  const int at = text.lastIndexOf(QLatin1Char('@'), caret - 1);
  if (at < 0) return std::nullopt;
  const QString typed = text.mid(at + 1, caret - at - 1);
  for (const QChar c : typed) {
    if (c.isSpace()) return std::nullopt;
  }
  return MentionQuery{at, typed};
}

// Matches the query anywhere in the display name, without regard to case, and keeps the members'
// order. An empty query matches every name, so a bare "@" lists all but the user and members with
// a leftEpoch.
QVector<GroupMember> filterMentionCandidates(const QVector<GroupMember>& members,
                                             const QString& query, const QString& ownUserId) {
  const QString lowered = query.toLower();
  QVector<GroupMember> kept;
  for (const GroupMember& member : members) {
    if (member.leftEpoch || member.userId == ownUserId) continue;
    if (!member.displayName.toLower().contains(lowered)) continue;
    kept.push_back(member);
  }
  return kept;
}

// The query must come from this same text, as its offsets are used unchecked. For "hi @bo" and a
// member "Bob", three characters from offset 3 give way to "@Bob ", and the caret lands at 3 + 5 =
// 8, after the space. Text behind the query is kept.
MentionInsertResult insertMention(const QString& text, const MentionQuery& query,
                                  const GroupMember& member) {
  const QString mention = QLatin1Char('@') + member.displayName + QLatin1Char(' ');
  QString result = text;
  result.replace(query.atIndex, 1 + query.typed.size(), mention);
  return {result, int(query.atIndex + mention.size())};
}

// Looks for exactly the form that insertMention writes, with its closing space. Once "@Bob " is
// edited to "@Bo ", the id is dropped; an id without a recorded name is dropped too.
QSet<QString> retainMentions(const QSet<QString>& mentioned, const QHash<QString, QString>& names,
                             const QString& text) {
  QSet<QString> kept;
  for (const QString& id : mentioned) {
    const auto name = names.constFind(id);
    if (name == names.constEnd()) continue;
    if (text.contains(QLatin1Char('@') + *name + QLatin1Char(' '))) kept.insert(id);
  }
  return kept;
}

// One candidate: its avatar and name.
class MentionPickerRow : public QAbstractButton {
 public:
  MentionPickerRow(MentionPickerPanel* panel, int index, const GroupMember& member, QWidget* parent)
      : QAbstractButton(parent), m_panel(panel), m_index(index) {
    setText(member.displayName);
    setAccessibleName(member.displayName);
    setToolTip(member.displayName);
    setCursor(Qt::PointingHandCursor);
    // A click on a row must not take the keyboard focus from the text being typed.
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(MentionPickerPanel::kRowHeight);
    auto* avatar = new Avatar(member.displayName, member.userId, 24, false, 3, std::nullopt, this);
    // Lets the mouse through to the row, so that a click on the avatar picks the member as well.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->move(8, 4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MentionColors colors = mentionColors(palette());
    const QRectF box = QRectF(rect());
    // A row that is both highlighted and hovered gets the highlight colour.
    if (m_index == m_panel->highlighted() || m_index == m_panel->hovered()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(m_index == m_panel->highlighted() ? colors.highlight
                                                                          : colors.hover));
      painter.drawRoundedRect(box, 4, 4);
    }
    QFont nameFont = font();
    nameFont.setPixelSize(14);
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::WindowText));
    // Left margin, avatar and gap make 38; the further 4 taken off the width is the right margin.
    // Longer names are cut with an ellipsis.
    const int left = 8 + 24 + 6;
    const QRect textBox(left, 0, width() - left - 4, height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(nameFont).elidedText(text(), Qt::ElideRight, textBox.width()));
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    m_panel->setHovered(m_index, true);
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    m_panel->setHovered(m_index, false);
  }

 private:
  // Not owned: the row sits inside the panel's own widget tree.
  MentionPickerPanel* m_panel;
  int m_index;
};

// highlighted is an index into candidates, or negative for none. onPick may be empty, in which
// case a click does nothing.
MentionPickerPanel::MentionPickerPanel(QVector<GroupMember> candidates, int highlighted,
                                       std::function<void(const GroupMember&)> onPick,
                                       QWidget* parent)
    : QWidget(parent),
      m_candidates(std::move(candidates)),
      m_highlighted(highlighted),
      m_onPick(std::move(onPick)) {
  setAccessibleRole(this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("选择提醒的人"));
  setAttribute(Qt::WA_TranslucentBackground);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  // The viewport and the list stay unfilled so that the rounded box painted by the panel shows
  // through.
  m_scroll->viewport()->setAutoFillBackground(false);
  setAccessibleRole(m_scroll, QAccessible::Grouping);
  m_scroll->setAccessibleName(QStringLiteral("群成员"));
  m_list = new QWidget;
  m_list->setAutoFillBackground(false);
  new QVBoxLayout(m_list);
  m_list->layout()->setContentsMargins(0, 0, 0, 0);
  m_list->layout()->setSpacing(0);
  m_scroll->setWidget(m_list);
  rebuild();
}

// Height of the whole panel: at most kVisibleRows rows, the inset above and below, and the arrow.
// The 1 taken off is the pixel row that arrow and box share.
int MentionPickerPanel::heightFor(int count) {
  return std::min(count, kVisibleRows) * kRowHeight + 2 * kInset + kArrowHeight - 1;
}

QList<QAbstractButton*> MentionPickerPanel::rows() const {
  // Direct children only, so a button nested inside a row would not be taken for a row.
  return m_list->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
}

int MentionPickerPanel::scrollOffset() const { return m_scroll->verticalScrollBar()->value(); }

void MentionPickerPanel::setCandidates(QVector<GroupMember> candidates, int highlighted) {
  m_candidates = std::move(candidates);
  m_highlighted = highlighted;
  // The old index would point at a different member in the new list.
  m_hovered = -1;
  rebuild();
}

void MentionPickerPanel::setHighlighted(int highlighted) {
  if (highlighted == m_highlighted) return;
  m_highlighted = highlighted;
  // The row that loses the highlight has to repaint as well as the one that gains it.
  for (QAbstractButton* row : rows()) row->update();
  revealHighlight();
}

// A leave clears the hover only if it comes from the row still marked: when row 2 is entered
// before row 1 reports its leave, row 2 stays hovered.
void MentionPickerPanel::setHovered(int row, bool entered) {
  if (entered) {
    m_hovered = row;
  } else if (m_hovered == row) {
    m_hovered = -1;
  }
  for (QAbstractButton* each : rows()) each->update();
}

void MentionPickerPanel::rebuild() {
  for (QAbstractButton* row : rows()) {
    row->hide();
    // Deletion is put off because a rebuild can be set off by a click on one of these rows, whose
    // code is then still running. Dropping the parent takes the row out of rows() at once, so the
    // old rows do not mix with the new.
    row->deleteLater();
    row->setParent(nullptr);
  }
  // The cast holds because the constructor gives m_list a QVBoxLayout. Items taken from a layout
  // belong to the caller, so the loop deletes them.
  auto* layout = static_cast<QVBoxLayout*>(m_list->layout());
  while (QLayoutItem* rest = layout->takeAt(0)) delete rest;
  for (int i = 0; i < m_candidates.size(); ++i) {
    auto* row = new MentionPickerRow(this, i, m_candidates[i], m_list);
    // The member is captured as a copy, so the click does not depend on m_candidates, which may be
    // replaced while the callback runs.
    connect(row, &QAbstractButton::clicked, this, [this, member = m_candidates[i]] {
      if (m_onPick) m_onPick(member);
    });
    layout->addWidget(row);
  }
  // The box without its arrow; the scroll area is laid out inside this, while the panel itself
  // also has room for the arrow.
  const int box = std::min(int(m_candidates.size()), kVisibleRows) * kRowHeight + 2 * kInset;
  setFixedSize(kWidth, heightFor(int(m_candidates.size())));
  m_scroll->setGeometry(kInset, kInset, kWidth - 2 * kInset, box - 2 * kInset);
  // The list is as tall as all its rows, and what exceeds the viewport becomes the scroll range.
  m_list->setFixedHeight(int(m_candidates.size()) * kRowHeight);
  revealHighlight();
}

// Scrolls no further than needed to show the whole highlighted row, and not at all if it is in
// view. With four rows visible from the top, highlighting index 5 puts its bottom at six rows, so
// the offset becomes 6 - 4 = 2 rows.
void MentionPickerPanel::revealHighlight() {
  if (m_highlighted < 0) return;
  QScrollBar* bar = m_scroll->verticalScrollBar();
  const int top = m_highlighted * kRowHeight;
  const int bottom = top + kRowHeight;
  const int visible = m_scroll->viewport()->height();
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (bottom > bar->value() + visible) {
    bar->setValue(bottom - visible);
  }
}

void MentionPickerPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MentionColors colors = mentionColors(palette());
  // Undoes the arrow part of heightFor, which gives back the height of the box alone.
  const int boxHeight = height() - kArrowHeight + 1;
  // The half-pixel shift puts the one-pixel border on whole pixels, so it stays sharp under
  // antialiasing.
  const QRectF box = QRectF(0.5, 0.5, width() - 1, boxHeight - 1);
  painter.setPen(QPen(QColor::fromRgba(colors.border), 1));
  painter.setBrush(QColor::fromRgba(colors.background));
  painter.drawRoundedRect(box, 8, 8);
  const double arrowTop = boxHeight - 1;
  QPainterPath arrow;
  arrow.moveTo(kArrowLeft, arrowTop);
  arrow.lineTo(kArrowLeft + kArrowWidth / 2.0, arrowTop + kArrowHeight);
  arrow.lineTo(kArrowLeft + kArrowWidth, arrowTop);
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  // Filled after the box, the arrow covers the piece of the border where the two meet. Only its
  // two slanted sides are then lined, so box and arrow look like one shape.
  painter.fillPath(arrow, QColor::fromRgba(colors.background));
  painter.setPen(QPen(QColor::fromRgba(colors.border), 1));
  painter.drawLine(QPointF(kArrowLeft, arrowTop),
                   QPointF(kArrowLeft + kArrowWidth / 2.0, arrowTop + kArrowHeight));
  painter.drawLine(QPointF(kArrowLeft + kArrowWidth / 2.0, arrowTop + kArrowHeight),
                   QPointF(kArrowLeft + kArrowWidth, arrowTop));
}

}  // namespace norvalet::ui
