/*
 * Builds the info panel of a chat from a snapshot and rebuilds its whole content whenever that
 * snapshot or a busy flag changes. refresh() fetches the snapshot, rebuild() turns it into rows,
 * tiles and switches, and clicks lead into coroutines that ask through a dialog and then run one
 * of the supplied actions. Group actions share performGroupAction() and one busy flag, while mute
 * and pin each have their own flag and pending value in flip(). An open dialog registers an update
 * function, so refresh() also re-evaluates its button. Dialogs and actions can outlast the panel,
 * so the coroutines check a QPointer before they touch members again.
 */
#include "ui/chat/chat_info_panel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/chat/group_management.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/font_scale.h"
#include "ui/design/painting.h"
#include "ui/design/theme_follow.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/elided_text.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kClearRed = 0xFFFA453D;
constexpr QRgb kGroupRed = 0xFFFA5151;
constexpr QRgb kGreen = 0xFF07C160;

QFont pixelFont(const QFont& font, int size, QFont::Weight weight = QFont::Normal) {
  return textFont(font, size, weight);
}

// Plain text keeps a name or note that contains markup from being read as rich text. The label
// wraps by default, and callers that need one line turn that off.
QLabel* textLabel(const QString& text, int size, Ink ink, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  followTextSize(label, size, QFont::Normal);
  // Inside a button a label would take the button's text colour.
  label->setForegroundRole(QPalette::WindowText);
  followInk(label, QPalette::WindowText, std::move(ink));
  return label;
}

// An ink that ignores the palette, for the reds and the green that stay the same in each theme.
Ink fixedInk(QRgb colour) {
  return [colour](const QPalette&) { return QColor::fromRgba(colour); };
}

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  // A plain child widget shows its parent's background unless it fills its own, so without this
  // the line would not be seen.
  line->setAutoFillBackground(true);
  followInk(line, QPalette::Window, tokenInk(&DSColors::rowSeparator));
  return line;
}

// The dashed rounded square of the add and action tiles: 4 px dashes, 3 px gaps, kept inside.
void paintDashedSquare(QPainter& painter, const QRectF& box, const QColor& color) {
  constexpr qreal kStroke = 1.3;
  QPen pen(color, kStroke);
  // Qt measures dashes in pen widths, so the pixel lengths are divided by the stroke: 4 / 1.3 pen
  // widths make 4 px.
  pen.setDashPattern({4 / kStroke, 3 / kStroke});
  pen.setCapStyle(Qt::FlatCap);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the box shrinks by half the stroke, 0.65 px on each side, to
  // keep the line inside.
  painter.drawRoundedRect(box.adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2), 5, 5);
  painter.restore();
}

// One full-width row that is one button: a label, left or centred, and an optional chevron.
class InfoRow : public QAbstractButton {
 public:
  InfoRow(const QString& label, int height, bool centred, std::optional<QColor> color, bool chevron,
          QWidget* parent)
      : QAbstractButton(parent), m_centred(centred), m_color(color), m_chevron(chevron) {
    // The text serves both the painting and the accessible name, since the row draws itself and
    // has no child label.
    setText(label);
    setAccessibleName(label);
    followTextHeight(this, height, 14);
    followTextSize(this, 14, QFont::Normal);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Cursor and enabled state change together here; calling setEnabled() alone would leave a
  // pointing hand on a dead row.
  void setTapEnabled(bool enabled) {
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (hasFocus()) painter.fillRect(rect(), textInk(this, 0.06));
    painter.setFont(font());
    // A disabled row drops its own colour as well, so a red action turns grey while it can't be
    // used.
    painter.setPen(isEnabled() ? m_color.value_or(textInk(this, 1)) : textInk(this, 0.35));
    const QRect box = rect().adjusted(16, 0, -16, 0);
    painter.drawText(box, (m_centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter), text());
    if (m_chevron && !m_centred) {
      if (const IconGlyph* glyph =
              AppIconGlyphs::glyph(AppIcon::chevronRight, AppIconVariant::outline)) {
        // The 12 px chevron starts 28 px from the right edge and so ends 16 px from it, in line
        // with the margin of the text. Centred rows never draw one.
        paintAppIcon(painter, QRectF(width() - 28, (height() - 12) / 2.0, 12, 12), *glyph,
                     textInk(this, 0.4));
      }
    }
  }

 private:
  bool m_centred;
  std::optional<QColor> m_color;
  bool m_chevron;
};

// A labelled switch drawn at 80 % size: green track and white thumb when on. It is a check box
// to assistive technology, with its state.
class InfoSwitch : public QCheckBox {
 public:
  InfoSwitch(const QString& label, QWidget* parent) : QCheckBox(label, parent) {
    setAccessibleName(label);
    followTextHeight(this, 36, 14);
    followTextSize(this, 14, QFont::Normal);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The whole row toggles the switch. The check box's own hit area follows the style's indicator
  // and label, which this class doesn't draw.
  bool hitButton(const QPoint& point) const override { return rect().contains(point); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    painter.setPen(textInk(this, isEnabled() ? 1 : 0.35));
    // The right inset of 70 px keeps the text clear of the track, which is 40.8 px wide, ends 16
    // px from the edge and so starts 56.8 px from it.
    painter.drawText(rect().adjusted(16, 0, -70, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    const QSizeF track(51 * 0.8, 31 * 0.8);
    const QRectF box(width() - 16 - track.width(), (height() - track.height()) / 2, track.width(),
                     track.height());
    QColor fill = isChecked() ? QColor::fromRgba(kGreen) : textInk(this, 0.18);
    if (!isEnabled()) fill = withOpacity(fill, 0.5);
    fillRoundedBox(painter, box, box.height() / 2, fill);
    // The thumb keeps 2 px from the track on each side: a 24.8 px high track gives a 20.8 px
    // thumb.
    const qreal thumb = box.height() - 4;
    const qreal x = isChecked() ? box.right() - 2 - thumb : box.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, box.top() + 2, thumb, thumb));
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), box.height() / 2 + 2,
                              box.height() / 2 + 2);
    }
  }
};

// A tile with a dashed square and a glyph: "添加", "移除", and the inert add tile of a chat.
class ActionTile : public QAbstractButton {
 public:
  ActionTile(AppIcon glyph, const QString& label, int square, int glyphSide, qreal opacity,
             const QString& accessibleName, bool inert, QWidget* parent)
      : QAbstractButton(parent),
        m_glyph(glyph),
        m_square(square),
        m_glyphSide(glyphSide),
        m_opacity(opacity) {
    setText(label);
    setAccessibleName(accessibleName);
    setFixedWidth(44);
    // The height is the square, a 6 px gap and 16 px for the label: 64 px for a square of 42, 58
    // px for one of 36. The 16 px part holds the text that follows the font scale, and
    // paintEvent() uses the same gap.
    followTextHeight(this, square + 6 + 16, 11);
    followTextSize(this, 11, QFont::Normal);
    // An inert tile is disabled and out of the tab order, but keeps its accessible name, which
    // tells why it can't be used.
    if (inert) {
      setFocusPolicy(Qt::NoFocus);
      setEnabled(false);
    } else {
      setCursor(Qt::PointingHandCursor);
      setFocusPolicy(Qt::StrongFocus);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor color = textInk(this, m_opacity);
    const QRectF square((width() - m_square) / 2.0, 0, m_square, m_square);
    paintDashedSquare(painter, square, color);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_glyph, AppIconVariant::outline)) {
      paintAppIcon(painter,
                   QRectF(square.center() - QPointF(m_glyphSide / 2.0, m_glyphSide / 2.0),
                          QSizeF(m_glyphSide, m_glyphSide)),
                   *glyph, color);
    }
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(QRectF(0, m_square + 6, width(), height() - m_square - 6),
                     Qt::AlignHCenter | Qt::AlignTop, text());
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
      painter.drawRect(square.adjusted(-2, -2, 2, 2));
    }
  }

 private:
  AppIcon m_glyph;
  int m_square;
  int m_glyphSide;
  qreal m_opacity;
};

// A member: the avatar, the name and (in groups) the role; a button when it has an action.
class MemberTile : public QAbstractButton {
 public:
  MemberTile(QWidget* avatar, const QString& name, const QString& role, const QString& label,
             bool tappable, QWidget* parent)
      : QAbstractButton(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The tile takes over the avatar, so callers hand in a fresh one and don't keep it.
    avatar->setParent(this);
    // Avatar and name let the mouse through, so that a click on them lands on the tile, which is
    // the button.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* shown = new ElidedText(name, 1, Qt::AlignHCenter, this);
    followTextSize(shown, 11, QFont::Normal);
    followInk(shown, QPalette::WindowText, inheritedText(0.6));
    shown->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(shown);
    // Null means there is no role and adds no line; an empty but non-null string would still take
    // up a label.
    if (!role.isNull()) {
      QLabel* roleLabel = textLabel(role, 10, fixedInk(kGreen), this);
      roleLabel->setAlignment(Qt::AlignHCenter);
      roleLabel->setWordWrap(false);
      column->addWidget(roleLabel);
    }
    setFixedWidth(44);
    setAccessibleName(label);
    // A tile without an action is disabled and skipped by Tab, so it reads as a picture with a
    // name and not as a button.
    setEnabled(tappable);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The child widgets draw the content; only the focus frame is left to the tile itself.
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

// The group's name under its caption; a button that opens the rename dialog when allowed.
class NameRow : public QAbstractButton {
 public:
  NameRow(const QString& name, bool chevron, QWidget* parent)
      : QAbstractButton(parent), m_name(name), m_chevron(chevron) {
    setAccessibleName(QStringLiteral("群聊名称"));
    setAccessibleDescription(name);
    // Two lines, each grown with its text.
    setFixedHeight(64 + (heightForText(20, 14) - 20) + (heightForText(16, 11) - 16));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(chevron ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (hasFocus()) painter.fillRect(rect(), textInk(this, 0.06));
    painter.setFont(pixelFont(font(), 14));
    painter.setPen(textInk(this, 1));
    const int first = heightForText(20, 14);
    painter.drawText(QRect(16, 14, width() - 48, first), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("群聊名称"));
    const QFont small = pixelFont(font(), 11);
    painter.setFont(small);
    painter.setPen(textInk(this, 0.5));
    painter.drawText(QRect(16, 14 + first + 8, width() - 48, heightForText(16, 11)),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(small).elidedText(m_name, Qt::ElideRight, width() - 48));
    if (m_chevron) {
      if (const IconGlyph* glyph =
              AppIconGlyphs::glyph(AppIcon::chevronRight, AppIconVariant::outline)) {
        paintAppIcon(painter, QRectF(width() - 28, (height() - 12) / 2.0, 12, 12), *glyph,
                     textInk(this, 0.5));
      }
    }
  }

 private:
  QString m_name;
  bool m_chevron;
};

// A small modal dialog with a title, a body and two buttons; `refresh` re-evaluates the body.
struct ConfirmDialog {
  QDialog dialog;
  QVBoxLayout* column;
  QPushButton* confirm;

  // Built on the stack by the callers, which run it with exec(). Cancel rejects and the other
  // button accepts, so a caller reads the body's widgets only after QDialog::Accepted.
  ConfirmDialog(QWidget* parent, const QString& title, const QString& confirmLabel,
                std::optional<QColor> confirmColor = std::nullopt)
      : dialog(parent) {
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setMinimumWidth(320);
    column = new QVBoxLayout(&dialog);
    column->addWidget(textLabel(title, 15, inheritedText(), &dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    confirm = new QPushButton(confirmLabel, &dialog);
    if (confirmColor) {
      QPalette palette = confirm->palette();
      palette.setColor(QPalette::ButtonText, *confirmColor);
      confirm->setPalette(palette);
    }
    QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    // The stretch and the button row must stay the last two items of the column, because addBody()
    // counts back from the end.
    column->addStretch();
    column->addLayout(buttons);
  }
  // Inserts above the stretch and the buttons. With title, stretch and buttons the count is 3, so
  // the first body goes to index 1; a second one would go to index 2, below the first.
  void addBody(QWidget* widget) { column->insertWidget(column->count() - 2, widget); }
};

}  // namespace

// The source must be callable, because refresh() runs at the end of the constructor. Dialogs given
// by the caller are kept; only empty ones get the built-in version.
ChatInfoPanel::ChatInfoPanel(std::function<ChatInfoSnapshot()> source, ChatInfoActions actions,
                             std::function<void()> onSearchHistory,
                             std::function<void()> onClearHistory, std::function<void()> onClose,
                             GroupDialogs dialogs, QWidget* parent)
    : QWidget(parent),
      m_source(std::move(source)),
      m_actions(std::move(actions)),
      m_onSearchHistory(std::move(onSearchHistory)),
      m_onClearHistory(std::move(onClearHistory)),
      m_onClose(std::move(onClose)),
      m_dialogs(std::move(dialogs)),
      m_layout(new QVBoxLayout(this)) {
  setFixedWidth(kWidth);
  m_layout->setContentsMargins(0, 0, 0, 0);
  setAutoFillBackground(true);
  followInk(this, QPalette::Window, tokenInk(&DSColors::chatBackground));
  if (!m_dialogs.rename) {
    m_dialogs.rename = [this](QWidget* parent, const QString& start,
                              GroupDialogs::Refresh hook) -> std::optional<QString> {
      ConfirmDialog box(parent, QStringLiteral("修改群名"), QStringLiteral("保存"));
      auto* field = new QLineEdit(start, &box.dialog);
      field->setAccessibleName(QStringLiteral("群聊名称"));
      box.addBody(field);
      // Reads m_snapshot at each call, not a copy from when the dialog opened, so a group change
      // during editing can enable or disable saving. The start name is fixed and serves as the
      // name to compare with.
      const auto update = [&] {
        box.confirm->setEnabled(
            renameCanSave(field->text(), start, m_snapshot.view.get(), m_snapshot.me));
      };
      QObject::connect(field, &QLineEdit::textChanged, &box.dialog, update);
      // Return goes through the same check as the button, so it can't accept a name that
      // renameCanSave() turns down.
      QObject::connect(field, &QLineEdit::returnPressed, &box.dialog, [&] {
        if (box.confirm->isEnabled()) box.dialog.accept();
      });
      // Called once directly because textChanged has not fired yet for the start text; the hook
      // then hands the same function to refresh().
      update();
      hook(update);
      field->setFocus();
      if (box.dialog.exec() != QDialog::Accepted) return std::nullopt;
      // Only the returned name is trimmed; the field itself is left as typed.
      return field->text().trimmed();
    };
  }
  if (!m_dialogs.pickMembers) {
    m_dialogs.pickMembers = [this](QWidget* parent, bool removing,
                                   GroupDialogs::Refresh hook) -> std::optional<QStringList> {
      ConfirmDialog box(parent,
                        removing ? QStringLiteral("移除群成员") : QStringLiteral("添加群成员"),
                        removing ? QStringLiteral("确认移除") : QStringLiteral("添加"));
      box.dialog.setFixedWidth(420);
      auto* list = new QWidget(&box.dialog);
      auto* rows = new QVBoxLayout(list);
      box.addBody(list);
      // Selection is kept as ids outside the check boxes, since each update throws the boxes away
      // and makes new ones.
      QStringList selected;
      std::vector<PickerCandidate> candidates;
      // Runs at opening and again on each refresh(), so members who join or leave while the dialog
      // is open change the list under the user.
      std::function<void()> update = [&] {
        candidates =
            groupPickerCandidates(m_snapshot.view.get(), m_snapshot.me, m_snapshot.contacts,
                                  removing, m_actions.displayNameOfUser);
        const QStringList ticked = tickedCandidates(selected, candidates);
        // takeAt() gives up the layout item but not its widget, so both are released here. The
        // widget goes through deleteLater() so that it isn't destroyed in the middle of its own
        // event handling.
        while (QLayoutItem* item = rows->takeAt(0)) {
          if (item->widget()) item->widget()->deleteLater();
          delete item;
        }
        if (candidates.empty()) {
          rows->addWidget(textLabel(QStringLiteral("暂无可选成员"), 13, inheritedText(0.5), list));
        } else if (removing) {
          rows->addWidget(textLabel(QStringLiteral("移除后，对方将不再接收新的群消息。"), 12,
                                    inheritedText(0.5), list));
        }
        for (const PickerCandidate& candidate : candidates) {
          auto* tick = new QCheckBox(candidate.label, list);
          tick->setAccessibleName(candidate.label);
          // Set before the signal is connected, so that restoring a tick doesn't count as a click
          // and change the selection.
          tick->setChecked(ticked.contains(candidate.userId));
          // The id is copied into the handler, because the next update replaces the candidate list
          // the loop refers to. Box, selection and list are held by reference and live until
          // exec() returns.
          QObject::connect(tick, &QCheckBox::toggled, list, [&, id = candidate.userId](bool on) {
            // Removing first keeps an id from being in the list twice; ticking it then puts it at
            // the end.
            selected.removeAll(id);
            if (on) selected << id;
            box.confirm->setEnabled(!tickedCandidates(selected, candidates).isEmpty());
          });
          rows->addWidget(tick);
        }
        box.confirm->setEnabled(!ticked.isEmpty());
      };
      update();
      hook(update);
      if (box.dialog.exec() != QDialog::Accepted) return std::nullopt;
      // Worked out against the candidates of the last update, not those from when the dialog
      // opened.
      return tickedCandidates(selected, candidates);
    };
  }
  if (!m_dialogs.editAdmin) {
    m_dialogs.editAdmin = [this](QWidget* parent, const QString& userId, const QString& name,
                                 GroupDialogs::Refresh hook) -> std::optional<bool> {
      // Fixed when the dialog opens, so title, question and result all speak of the same change:
      // for a current admin the dialog offers removal and returns false, for others it returns
      // true.
      const bool admin = m_snapshot.view && m_snapshot.view->isAdmin(userId);
      ConfirmDialog box(parent, name,
                        admin ? QStringLiteral("取消管理员") : QStringLiteral("设为管理员"));
      box.addBody(textLabel(admin ? QStringLiteral("取消此成员的管理员权限？")
                                  : QStringLiteral("将此成员设为管理员？"),
                            13, inheritedText(0.8), &box.dialog));
      const auto update = [&] {
        // The right to make the change is checked again on each refresh(); the button goes dead
        // when the snapshot no longer allows it or has no view or user.
        box.confirm->setEnabled(m_snapshot.view && m_snapshot.me &&
                                m_snapshot.view->canSetAdmin(*m_snapshot.me, userId));
      };
      update();
      hook(update);
      if (box.dialog.exec() != QDialog::Accepted) return std::nullopt;
      return !admin;
    };
  }
  if (!m_dialogs.confirmLeave) {
    m_dialogs.confirmLeave = [this](QWidget* parent, GroupDialogs::Refresh hook) {
      ConfirmDialog box(parent, QStringLiteral("退出群聊？"), QStringLiteral("退出群聊"),
                        QColor::fromRgba(kGroupRed));
      box.addBody(textLabel(QStringLiteral("退出后将不再接收群消息。已收到的历史消息保留在本机；"
                                           "你发过的消息仍保留在其他成员的聊天记录中。"),
                            13, inheritedText(0.8), &box.dialog));
      // As with the other dialogs, a refresh() while the question is open can withdraw the button,
      // here when the view no longer lets this user leave.
      const auto update = [&] {
        box.confirm->setEnabled(m_snapshot.view && m_snapshot.me &&
                                m_snapshot.view->canLeave(*m_snapshot.me));
      };
      update();
      hook(update);
      return box.dialog.exec() == QDialog::Accepted;
    };
  }
  // Comes last because the first build needs the layout and the source, and from here on m_body
  // exists.
  refresh();
}

// Hands a dialog the means to register its update function. The pointer check makes a late call do
// nothing when the panel is gone. There is one slot, so a newer registration replaces the one
// before.
GroupDialogs::Refresh ChatInfoPanel::refreshHook() {
  return [this, self = QPointer<ChatInfoPanel>(this)](std::function<void()> update) {
    if (self) m_dialogRefresh = std::move(update);
  };
}

// The order matters: the dialog's update reads m_snapshot, so it must run after the new snapshot
// is stored.
void ChatInfoPanel::refresh() {
  m_snapshot = m_source();
  rebuild();
  if (m_dialogRefresh) m_dialogRefresh();
}

// Finds a button by its accessible name in the current body only. Widgets of an earlier build that
// still wait for deletion belong to another body and are not found. The first match wins when two
// buttons share a name, and null is returned when there is none.
QAbstractButton* ChatInfoPanel::control(const QString& accessibleName) const {
  if (!m_body) return nullptr;
  for (auto* button : m_body->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == accessibleName && !button->isHidden()) return button;
  }
  return nullptr;
}

// Runs one group action at a time: a second one started meanwhile gets false without being run.
// The action is taken by value, so it lives in the coroutine frame for as long as the call is
// awaited.
QCoro::Task<bool> ChatInfoPanel::performGroupAction(std::function<QCoro::Task<bool>()> action) {
  if (m_groupBusy) co_return false;
  QPointer<ChatInfoPanel> self(this);
  m_groupBusy = true;
  // Rebuilt after the flag is set, so that tiles, rename row and leave row come back disabled
  // while the action runs.
  rebuild();
  bool answer = false;
  try {
    answer = co_await action();
  } catch (...) {
    // The flag is cleared on failure too, or the group controls would stay disabled for good; the
    // error then goes on to the caller.
    if (self) {
      m_groupBusy = false;
      rebuild();
    }
    throw;
  }
  // The panel may have been destroyed during the wait. The answer is still returned, but no member
  // is touched.
  if (!self) co_return answer;
  m_groupBusy = false;
  rebuild();
  co_return answer;
}

// Serves both switches: pin selects which action, busy flag and pending value are used, so muting
// and pinning can run side by side but neither can overlap itself.
QCoro::Task<> ChatInfoPanel::flip(bool pin, bool value) {
  const ChatInfoActions::Report& action =
      pin ? m_actions.setConversationPinned : m_actions.setConversationMuted;
  bool& busy = pin ? m_pinnedBusy : m_mutedBusy;
  std::optional<bool>& pending = pin ? m_pendingPinned : m_pendingMuted;
  if (!action || busy) co_return;
  QPointer<ChatInfoPanel> self(this);
  const QString convId = m_snapshot.conversation.convId;
  // The pending value is what the switch shows while the action runs, since the snapshot still
  // holds the old state.
  pending = value;
  busy = true;
  rebuild();
  // Drops the pending value, so the switch goes back to what the snapshot says. After a success
  // the new state shows once refresh() has brought it; after a failure the old one returns by
  // itself.
  const auto reset = [&] {
    bool& nowBusy = pin ? m_pinnedBusy : m_mutedBusy;
    (pin ? m_pendingPinned : m_pendingMuted).reset();
    nowBusy = false;
    rebuild();
  };
  try {
    co_await action(convId, value);
  } catch (...) {
    if (self) reset();
    throw;
  }
  if (self) reset();
}

QCoro::Task<> ChatInfoPanel::renameGroup() {
  QPointer<ChatInfoPanel> self(this);
  // Taken before the dialog opens. A refresh() while it is open replaces m_snapshot, and the
  // rename must still go to the group the user started from.
  const QString convId = m_snapshot.conversation.convId;
  const QString start = m_snapshot.view && m_snapshot.view->name ? *m_snapshot.view->name
                                                                 : m_snapshot.conversation.title;
  const std::optional<QString> name = m_dialogs.rename(this, start, refreshHook());
  if (!self) co_return;
  // The stored update function refers to local variables of the dialog call that has just ended,
  // so it must be dropped before the next refresh() could run it. This comes after the check above
  // because it writes to a member.
  m_dialogRefresh = nullptr;
  if (!name || !m_actions.renameGroup) co_return;
  // Named, not a temporary of the awaited call: g++ 12 destroys such temporaries twice.
  std::function<QCoro::Task<bool>()> run = [this, convId, name = *name] {
    return m_actions.renameGroup(convId, name);
  };
  co_await performGroupAction(std::move(run));
}

QCoro::Task<> ChatInfoPanel::pickMembers(bool removing) {
  QPointer<ChatInfoPanel> self(this);
  const QString convId = m_snapshot.conversation.convId;
  const std::optional<QStringList> users = m_dialogs.pickMembers(this, removing, refreshHook());
  if (!self) co_return;
  m_dialogRefresh = nullptr;
  // A cancelled dialog gives no list and a confirmed one may give an empty list; neither starts an
  // action.
  if (!users || users->isEmpty()) co_return;
  auto& action = removing ? m_actions.removeGroupMembers : m_actions.addGroupMembers;
  if (!action) co_return;
  std::function<QCoro::Task<bool>()> run = [&action, convId, list = *users] {
    return action(convId, list);
  };
  co_await performGroupAction(std::move(run));
}

// Name and id are taken by value, since the tile they came from can be replaced by a rebuild while
// the coroutine is still running.
QCoro::Task<> ChatInfoPanel::editAdmin(QString userId, QString name) {
  QPointer<ChatInfoPanel> self(this);
  const QString convId = m_snapshot.conversation.convId;
  const std::optional<bool> admin = m_dialogs.editAdmin(this, userId, name, refreshHook());
  if (!self) co_return;
  m_dialogRefresh = nullptr;
  // An empty result means cancelled, which differs from false, the request to take the admin role
  // away.
  if (!admin || !m_actions.setGroupAdmin) co_return;
  std::function<QCoro::Task<bool>()> run = [this, convId, userId, flag = *admin] {
    return m_actions.setGroupAdmin(convId, userId, flag);
  };
  co_await performGroupAction(std::move(run));
}

QCoro::Task<> ChatInfoPanel::leave() {
  QPointer<ChatInfoPanel> self(this);
  const QString convId = m_snapshot.conversation.convId;
  const bool yes = m_dialogs.confirmLeave(this, refreshHook());
  if (!self) co_return;
  m_dialogRefresh = nullptr;
  if (!yes || !m_actions.leaveGroup) co_return;
  std::function<QCoro::Task<bool>()> run = [this, convId] { return m_actions.leaveGroup(convId); };
  const bool left = co_await performGroupAction(std::move(run));
  // The panel closes only after a successful leave. When the action reports false, or another
  // group action was already running, it stays open.
  if (self && left && m_onClose) m_onClose();
}

void ChatInfoPanel::addOneToOneMembers(QVBoxLayout* column) {
  auto* strip = new QWidget(m_body);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(16, 18, 16, 20);
  row->setSpacing(14);
  const bool assistant = m_snapshot.fileTransferAssistant;
  const QString name = assistant ? QStringLiteral("文件传输助手") : m_snapshot.displayName;
  // For the file transfer assistant the other side is the user, so the tile leads to the user's
  // own id. An empty id gives a tile that isn't tappable and an avatar without an id.
  const QString userId = assistant ? m_snapshot.me.value_or(QString())
                                   : m_snapshot.conversation.peerUserId.value_or(QString());
  QWidget* avatar =
      assistant ? static_cast<QWidget*>(new FileTransferAssistantAvatar(42))
                : new Avatar(name, userId.isEmpty() ? std::nullopt : std::optional(userId), 42);
  const bool tappable = !userId.isEmpty() && m_actions.openProfileFor;
  auto* tile = new MemberTile(
      avatar, name, QString(),
      tappable ? QStringLiteral("查看") + name + QStringLiteral("的资料") : name, tappable, strip);
  connect(tile, &QAbstractButton::clicked, this, [this, name, userId] {
    if (m_actions.openProfileFor) m_actions.openProfileFor(this, name, userId);
  });
  row->addWidget(tile, 0, Qt::AlignTop);
  row->addWidget(
      new ActionTile(AppIcon::plus, QStringLiteral("添加"), 42, 24, assistant ? 0.14 : 0.28,
                     assistant ? QStringLiteral("添加成员（文件传输助手不可用）")
                               : QStringLiteral("添加成员，发起群聊（暂未接通）"),
                     true, strip),
      0, Qt::AlignTop);
  row->addStretch();
  column->addWidget(strip);
}

// Called twice per rebuild: first for the members, the name row and a notice above the shared
// rows, then with footer set for the part below them. Both calls work out the controls from the
// same snapshot, so the two parts agree.
void ChatInfoPanel::addGroupSections(QVBoxLayout* column, bool footer) {
  const GroupView* view = m_snapshot.view.get();
  const std::optional<QString>& me = m_snapshot.me;
  // Tells the rules which actions exist at all, so that they can leave out controls that would
  // have nothing to call.
  const GroupActionsPresent present{
      static_cast<bool>(m_actions.renameGroup), static_cast<bool>(m_actions.addGroupMembers),
      static_cast<bool>(m_actions.removeGroupMembers), static_cast<bool>(m_actions.setGroupAdmin),
      static_cast<bool>(m_actions.leaveGroup)};
  const std::vector<GroupTileMember> members = groupGridMembers(
      view, m_snapshot.cachedMembers, [this](const QString& id, const QString& fallback) {
        // Without currentDisplayName the name that came with the member is used.
        return m_actions.currentDisplayName ? m_actions.currentDisplayName(id, fallback) : fallback;
      });
  QStringList ids;
  for (const GroupTileMember& member : members) ids << member.userId;
  const GroupControls controls = groupControls(view, me, ids, present);

  if (footer) {
    // The creator's note takes the place of the leave row; the two never show together.
    if (controls.showCreatorNote) {
      QLabel* note = textLabel(QStringLiteral("当前版本暂不支持群主转让或解散，群主暂时无法退出。"),
                               11, inheritedText(0.5), m_body);
      note->setMargin(16);
      column->addWidget(note);
    } else if (controls.showLeave) {
      column->addWidget(divider(m_body));
      auto* row = new InfoRow(QStringLiteral("退出群聊"), 52, true, QColor::fromRgba(kGroupRed),
                              false, m_body);
      row->setTapEnabled(!m_groupBusy);
      // QCoro tasks start at once and go on after the returned task is dropped, so the click
      // handler needn't keep it.
      connect(row, &QAbstractButton::clicked, this, [this] { leave(); });
      column->addWidget(row);
    }
    return;
  }

  auto* grid = new QWidget(m_body);
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(16, 16, 16, 16);
  cells->setHorizontalSpacing(12);
  cells->setVerticalSpacing(8);
  int index = 0;
  const auto place = [&](QWidget* tile) {
    // Fills four columns row by row: index 5 lands in row 1, column 1. Four 44 px tiles, three 12
    // px gaps and the two margins take 244 px.
    cells->addWidget(tile, index / 4, index % 4, Qt::AlignTop | Qt::AlignHCenter);
    ++index;
  };
  for (const GroupTileMember& member : members) {
    const bool admin = memberOpensAdminDialog(view, me, member.userId, present);
    const bool manageLabel = view && me && view->canSetAdmin(*me, member.userId);
    // A tile does one thing: members the user may manage open the admin dialog, and the profile is
    // left to the others.
    const bool profile = !admin && m_actions.openProfileFor;
    const QString label = manageLabel
                              ? QStringLiteral("管理成员 ") + member.name
                              : QStringLiteral("查看") + member.name + QStringLiteral("的资料");
    auto* tile = new MemberTile(new Avatar(member.name, member.userId, 36), member.name,
                                member.role, (admin || profile) ? label : member.name,
                                (admin || profile) && !m_groupBusy, grid);
    // Member and flag are copied into the handler, as the list they come from ends with this
    // function.
    connect(tile, &QAbstractButton::clicked, this, [this, member, admin] {
      if (m_groupBusy) return;
      if (admin) {
        editAdmin(member.userId, member.name);
      } else if (m_actions.openProfileFor) {
        m_actions.openProfileFor(this, member.name, member.userId);
      }
    });
    place(tile);
  }
  const auto actionTile = [&](AppIcon glyph, const QString& label, bool removing) {
    auto* tile =
        new ActionTile(glyph, label, 36, 22, 0.5, label + QStringLiteral("成员"), false, grid);
    tile->setEnabled(!m_groupBusy);
    connect(tile, &QAbstractButton::clicked, this, [this, removing] {
      if (!m_groupBusy) pickMembers(removing);
    });
    place(tile);
  };
  // The action tiles come after the members and go through the same counter, so they fill the next
  // free cells of the grid.
  if (controls.showAdd) actionTile(AppIcon::plus, QStringLiteral("添加"), false);
  if (controls.showRemove) actionTile(AppIcon::minus, QStringLiteral("移除"), true);
  column->addWidget(grid);

  column->addWidget(divider(m_body));
  // The same choice as in renameGroup(): the view's name when there is one, else the conversation
  // title, so the dialog starts with the name shown here.
  const QString name = view && view->name ? *view->name : m_snapshot.conversation.title;
  auto* rename = new NameRow(name, controls.renameAllowed, m_body);
  rename->setEnabled(controls.renameAllowed && !m_groupBusy);
  connect(rename, &QAbstractButton::clicked, this, [this] { renameGroup(); });
  column->addWidget(rename);
  if (controls.notice) {
    QLabel* notice =
        textLabel(*controls.notice, 11,
                  controls.noticeIsError ? fixedInk(kGroupRed) : inheritedText(0.5), m_body);
    notice->setContentsMargins(16, 0, 16, 12);
    column->addWidget(notice);
  }
}

// Replaces the whole scroll area instead of updating widgets in place. Pointers to earlier rows or
// switches are therefore stale after each call; state that must survive belongs in members such as
// the busy flags.
void ChatInfoPanel::rebuild() {
  const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
  if (m_scroll) {
    m_layout->removeWidget(m_scroll);
    m_scroll->hide();
    // A rebuild often starts inside a click on one of the widgets it replaces, so the old area is
    // hidden now and deleted once control is back in the event loop.
    m_scroll->deleteLater();
  }
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // the rows take the focus; the area follows it
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_body = new QWidget(scroll);
  auto* column = new QVBoxLayout(m_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool group = m_snapshot.conversation.isGroup;
  if (group) {
    addGroupSections(column, false);
  } else {
    addOneToOneMembers(column);
  }
  column->addWidget(divider(m_body));
  auto* search = new InfoRow(QStringLiteral("查找聊天内容"), 56, false, std::nullopt, true, m_body);
  search->setTapEnabled(m_actions.canSearchHistory);
  connect(search, &QAbstractButton::clicked, this, [this] {
    if (m_onSearchHistory) m_onSearchHistory();
  });
  column->addWidget(search);
  column->addWidget(divider(m_body));
  column->addSpacing(16);
  m_mute = new InfoSwitch(QStringLiteral("消息免打扰"), m_body);
  // While a change is running, the requested value is shown instead of the one in the snapshot.
  m_mute->setChecked(m_pendingMuted.value_or(m_snapshot.conversation.muted));
  m_mute->setEnabled(m_actions.setConversationMuted && !m_mutedBusy);
  // clicked fires only for the user's own action, while toggled would also fire for setChecked()
  // and could start a change that nobody asked for.
  connect(m_mute, &QCheckBox::clicked, this, [this](bool on) { flip(false, on); });
  column->addWidget(m_mute);
  m_pin = new InfoSwitch(QStringLiteral("置顶聊天"), m_body);
  m_pin->setChecked(m_pendingPinned.value_or(m_snapshot.conversation.pinned));
  m_pin->setEnabled(m_actions.setConversationPinned && !m_pinnedBusy);
  connect(m_pin, &QCheckBox::clicked, this, [this](bool on) { flip(true, on); });
  column->addWidget(m_pin);
  column->addSpacing(16);
  column->addWidget(divider(m_body));
  auto* clear = new InfoRow(QStringLiteral("清空聊天记录"), 60, true, QColor::fromRgba(kClearRed),
                            false, m_body);
  clear->setTapEnabled(m_actions.canClearHistory);
  connect(clear, &QAbstractButton::clicked, this, [this] {
    if (m_onClearHistory) m_onClearHistory();
  });
  column->addWidget(clear);
  if (group) addGroupSections(column, true);
  column->addStretch();
  scroll->setWidget(m_body);
  m_layout->addWidget(scroll);
  scroll->show();
  m_scroll = scroll;
  // Set last, because a scroll bar limits its value to the current range and the new area has no
  // content to scroll before its body is in place.
  scroll->verticalScrollBar()->setValue(scrolled);
}

}  // namespace norvalet::ui
