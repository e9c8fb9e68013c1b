/*
 * Keeps the set of chosen message ids, turns it back into messages for the actions, and draws the
 * toolbar that offers those actions. Clicks go through MessageSelectionModel, which filters out
 * recalled messages, remembers the anchor for Shift and ends the mode when the last id goes. The
 * selection holds ids only, so the current message list is passed in whenever messages or ranges
 * are needed. The toolbar knows nothing of the selection: its owner calls setAvailable and listens
 * to triggered.
 */
#include "ui/chat/message_selection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {

// Replaces whatever was selected before with this one id.
void MessageSelection::begin(const QString& id) {
  m_active = true;
  m_ids = {id};
}

void MessageSelection::end() {
  m_active = false;
  m_ids.clear();
}

// An id is held at most once, so removing one occurrence is enough. Taking off the last id leaves
// m_active set; it is MessageSelectionModel::toggle that then ends the mode.
void MessageSelection::toggle(const QString& id) {
  m_active = true;
  if (!m_ids.removeOne(id)) m_ids.push_back(id);
}

// The ends may come in either order: with m1 to m5, a = m4 and b = m2 adds m2, m3 and m4. Ids
// already chosen keep their place and nothing is deselected; if either end is not in the list,
// nothing changes.
void MessageSelection::selectRange(const QStringList& ordered, const QString& a, const QString& b) {
  const qsizetype ia = ordered.indexOf(a);
  const qsizetype ib = ordered.indexOf(b);
  if (ia < 0 || ib < 0) return;
  for (qsizetype i = std::min(ia, ib); i <= std::max(ia, ib); ++i) {
    if (!m_ids.contains(ordered[i])) m_ids.push_back(ordered[i]);
  }
}

void MessageSelectionModel::beginWith(const MessageSummary& message) {
  if (message.recalled) return;
  m_selection.begin(message.msgId);
  m_anchor = message.msgId;
}

// A plain click flips one message and moves the anchor to it. A Shift click only adds the range
// between anchor and message, and leaves the anchor alone, so further Shift clicks extend from the
// same point.
bool MessageSelectionModel::toggle(const std::vector<Shared<MessageSummary>>& messages,
                                   const MessageSummary& message, bool shift) {
  if (message.recalled) return false;
  if (!shift || !m_anchor) {
    m_selection.toggle(message.msgId);
    m_anchor = message.msgId;
  } else {
    // Recalled messages are left out before the range is taken, since selectRange adds every id
    // between its ends.
    QStringList ordered;
    for (const auto& m : messages) {
      if (!m->recalled) ordered << m->msgId;
    }
    m_selection.selectRange(ordered, message.msgId, *m_anchor);
  }
  // Ending through end() also drops the anchor, so a later Shift click cannot reach back to a
  // finished selection.
  if (m_selection.ids().isEmpty()) {
    end();
    return true;
  }
  return false;
}

void MessageSelectionModel::end() {
  m_selection.end();
  m_anchor.reset();
}

// Walks the list and not the ids, so the result does not depend on the order of the clicks.
std::vector<Shared<MessageSummary>> MessageSelectionModel::selectedMessages(
    const std::vector<Shared<MessageSummary>>& messages) const {
  std::vector<Shared<MessageSummary>> out;
  for (const auto& m : messages) {
    if (m_selection.contains(m->msgId)) out.push_back(m);
  }
  return out;
}

QString selectedMessageText(const std::vector<Shared<MessageSummary>>& messages) {
  QStringList lines;
  for (const auto& m : messages) {
    // Trimming only decides whether a body is blank; the text goes out with its own spaces, so
    // "a", "  " and " b" give "a", a line break and " b".
    if (!m->body.trimmed().isEmpty()) lines << m->body;
  }
  return lines.join(QLatin1Char('\n'));
}

std::vector<Shared<MessageSummary>> sortForwardMessages(std::vector<Shared<MessageSummary>> messages) {
  // Messages are selected by id, so one recalled after it was chosen can still arrive here. The
  // vector is a parameter by value, which leaves the caller's order untouched.
  std::erase_if(messages, [](const Shared<MessageSummary>& m) { return m->recalled; });
  std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    // The id breaks ties between equal times, giving the same order whatever order came in. Ids
    // compare as text, so "10" comes before "9".
    if (a->sentAt != b->sentAt) return a->sentAt < b->sentAt;
    return a->msgId < b->msgId;
  });
  return messages;
}

namespace {

// An outline glyph of 18 followed by its label.
class ToolbarButton : public QAbstractButton {
 public:
  ToolbarButton(AppIcon icon, const QString& label, QWidget* parent)
      : QAbstractButton(parent), m_icon(icon) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read from the palette at each paint, so the button follows a change of theme.
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(isEnabled() ? 0.85 : 0.3);
    if (hasFocus()) {
      QColor focus = color;
      focus.setAlphaF(0.08);
      painter.setPen(Qt::NoPen);
      painter.setBrush(focus);
      painter.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 6, 6);
    }
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    const int textWidth = QFontMetrics(labelFont).horizontalAdvance(text());
    // Centres glyph, gap and label as one group: at a width of 100 with a label of 26 the group is
    // 50 wide, the glyph starts at 25 and the text at 49.
    const int left = (width() - (18 + 6 + textWidth)) / 2;
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, AppIconVariant::outline))
      paintAppIcon(painter, QRectF(left, (height() - 18) / 2.0, 18, 18), *glyph, color);
    painter.setPen(color);
    painter.setFont(labelFont);
    painter.drawText(QRect(left + 24, 0, textWidth + 2, height()), Qt::AlignVCenter, text());
  }

 private:
  AppIcon m_icon;
};

}  // namespace

SelectionToolbar::SelectionToolbar(QWidget* parent) : QWidget(parent) {
  setAccessibleRole(this, QAccessible::ToolBar);
  setAccessibleName(QStringLiteral("多选操作"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(0);
  // The rows must stand in the order of the Action enum, because button() uses the enum's value as
  // an index into m_buttons.
  const struct {
    AppIcon icon;
    const char* label;
    Action action;
  } buttons[] = {{AppIcon::forward, "转发", Action::forward},
                 {AppIcon::copy, "复制", Action::copy},
                 {AppIcon::favorites, "收藏", Action::favorite},
                 {AppIcon::trash, "删除", Action::remove},
                 {AppIcon::ellipsis, "更多", Action::more}};
  for (const auto& b : buttons) {
    auto* button = new ToolbarButton(b.icon, QString::fromUtf8(b.label), this);
    // The action is copied into the lambda, since b refers to an array that is gone once the
    // constructor returns.
    connect(button, &QAbstractButton::clicked, this, [this, action = b.action] {
      Q_EMIT triggered(action);
    });
    row->addWidget(button, 1);
    m_buttons << button;
  }
  // Starts with every button disabled until the owner reports a selection; it needs m_buttons
  // filled, so it comes after the loop.
  setAvailable(false, false, false);
}

void SelectionToolbar::setAvailable(bool anySelected, bool canFavorite, bool canDelete) {
  button(Action::forward)->setEnabled(anySelected);
  button(Action::copy)->setEnabled(anySelected);
  button(Action::favorite)->setEnabled(anySelected && canFavorite);
  button(Action::remove)->setEnabled(anySelected && canDelete);
  button(Action::more)->setEnabled(anySelected);
}

QAbstractButton* SelectionToolbar::button(Action action) const {
  return m_buttons[static_cast<int>(action)];
}

void SelectionToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(brightnessOf(palette()) == Brightness::dark ? 0xFF222222
                                                                                       : 0xFFFAFAFA));
}

}  // namespace norvalet::ui
