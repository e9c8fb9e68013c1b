/*
 * Shows a floating card about one person and carries out what its rows offer. openProfileFor sends
 * the own user ID to the installed opener and other IDs to showContactProfileCard, which puts the
 * card in a layer over the window; that layer owns the card, and deleting it ends both. The card
 * keeps a few flags and draws the rest afresh from AppState in rebuild(), which runs at
 * construction, on relevant notifications and around its own actions. Loading members, saving
 * details and opening a chat are coroutines that hold QPointers to the card and the state, since
 * either may be gone when the awaited call returns.
 */
#include "ui/contacts/contact_profile_card.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/app_state.h"
#include "ui/contacts/contacts_screens.h"
#include "ui/contacts/safety_number_view.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/kit/avatar.h"
#include "ui/kit/plain_label.h"

namespace norvalet::ui {
namespace {

QLabel* text(const QString& value, int pixelSize, qreal opacity, QWidget* parent,
             bool bold = false) {
  return lineLabel(value, pixelSize, opacity, parent,
                   bold ? std::optional(QFont::DemiBold) : std::nullopt);
}

// A row of the card: a label column, a value and, when it does something, a chevron.
class InfoRow : public QAbstractButton {
 public:
  // The tappable flag decides enabled state, cursor and focus together. A plain row's accessible
  // name carries the value too, as in "备注 添加备注名"; a tappable row is named by its label alone
  // unless the caller renames it.
  InfoRow(const QString& label, const QString& value, bool muted, bool tappable, QWidget* parent)
      : QAbstractButton(parent), m_label(label), m_value(value), m_muted(muted) {
    setAccessibleName(tappable ? label : label + QStringLiteral(" ") + value);
    setEnabled(tappable);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFixedHeight(32);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
  }
  QSize sizeHint() const override { return QSize(260, 32); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QFont font = this->font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(textInk(this, 0.45));
    painter.drawText(QRect(0, 0, 56, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    painter.setPen(textInk(this, m_muted ? 0.4 : 0.85));
    // In a row 260 wide the value gets 260 - 56 - 20 = 184 pixels: 56 go to the label, and 20 keep
    // the text clear of the 16-pixel chevron, even when none is drawn.
    const int width = this->width() - 56 - 20;
    painter.drawText(QRect(56, 0, width, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(m_value, Qt::ElideRight, width));
    if (isEnabled()) {
      painter.setPen(textInk(this, 0.45));
      painter.drawText(QRect(this->width() - 16, 0, 16, height()), Qt::AlignCenter,
                       QStringLiteral("›"));
    }
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1));
      painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

 private:
  QString m_label;
  QString m_value;
  bool m_muted;
};

// Returns at once: open() shows a window-modal dialog, and the result arrives later through
// onSave, only when Save is clicked. The dialog deletes itself on closing.
void runDetailsEditor(QWidget* parent, const QString& title, const ContactSummary& contact,
                      std::function<void(QString note, QString tags)> onSave) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setAccessibleName(title);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFixedWidth(360);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(text(title, 15, 1, dialog, true));
  auto* note = new QLineEdit(contact.note, dialog);
  note->setAccessibleName(QStringLiteral("备注"));
  note->setPlaceholderText(QStringLiteral("添加备注名"));
  auto* tags = new QLineEdit(contact.tags.join(QStringLiteral("，")), dialog);
  tags->setAccessibleName(QStringLiteral("标签"));
  tags->setPlaceholderText(QStringLiteral("多个标签用逗号分隔"));
  column->addWidget(text(QStringLiteral("备注"), 12, 0.6, dialog));
  column->addWidget(note);
  column->addWidget(text(QStringLiteral("标签"), 12, 0.6, dialog));
  column->addWidget(tags);
  column->addWidget(text(QStringLiteral("仅保存在本机"), 11, 0.5, dialog));
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
  auto* save = new QPushButton(QStringLiteral("保存"), dialog);
  row->addWidget(cancel);
  row->addWidget(save);
  column->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, [dialog, note, tags, onSave] {
    // Both texts are copied out before accept(), which closes the dialog and so starts the
    // deletion of its fields.
    const QString noteText = note->text();
    const QString tagsText = tags->text();
    dialog->accept();
    if (onSave) onSave(noteText, tagsText);
  });
  dialog->open();
  note->setFocus();
}

OwnProfileOpener& ownProfileOpener() {
  static OwnProfileOpener opener;
  return opener;
}

// The layer over the window that holds the card: a click outside it or Escape closes both.
class CardLayer : public QWidget {
 public:
  explicit CardLayer(QWidget* window) : QWidget(window) {
    setGeometry(window->rect());
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape reaches this shortcut only while the focus is on the layer or inside it, so
    // showContactProfileCard has to move the focus into the card.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { deleteLater(); });
  }
  void setCard(QWidget* card) { m_card = card; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Presses that the card's widgets ignore propagate to this parent, so the position is checked:
    // a press on an empty part of the card leaves it open.
    if (m_card && !m_card->geometry().contains(event->position().toPoint())) deleteLater();
  }

 private:
  QWidget* m_card = nullptr;
};

}  // namespace

// The card goes left of an anchor whose left edge is past the middle, otherwise right of it, with
// a gap of 10. In a 1000 x 800 layer an anchor at (700, 100) gives x = 700 - 300 - 10 = 390 and y
// = 100 - 8 = 92. Without an anchor the card is centred.
QPoint contactCardPosition(QSize layer, std::optional<QRect> anchor) {
  if (layer.isEmpty()) return QPoint(16, 16);
  const int w = layer.width();
  const int h = layer.height();
  int x = (w - kContactCardWidth) / 2;
  int y = (h - kContactCardHeight) / 2;
  if (anchor && !anchor->isEmpty()) {
    x = anchor->left() > w / 2 ? anchor->left() - kContactCardWidth - 10
                               : anchor->left() + anchor->width() + 10;
    y = anchor->top() - 8;
  }
  // The inner max keeps the upper bound at 8 or more, because std::clamp is undefined when the
  // bounds cross: a layer 200 wide would give 200 - 300 - 8 = -108.
  x = std::clamp(x, 8, std::max(8, w - kContactCardWidth - 8));
  y = std::clamp(y, 8, std::max(8, h - kContactCardHeight - 8));
  return QPoint(x, y);
}

QStringList contactTagsFrom(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[,，、\\s]+"));
  QStringList out;
  for (const QString& piece : text.split(separators)) {
    // The pattern does not match the full-width space U+3000, so trimmed() still takes it off a
    // piece's ends. Empty pieces come from separators at either end of the text; repeated tags are
    // kept.
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

// Works from cached member lists alone, so a group whose list has not arrived is left out, and the
// result can grow as loads finish. Without an own identity it is empty.
std::vector<Shared<ConversationSummary>> sharedGroupsWith(const AppState& state,
                                                          const QString& userId) {
  std::vector<Shared<ConversationSummary>> out;
  const auto& identity = state.identity();
  if (!identity || identity->userId.isEmpty()) return out;
  for (const auto& conversation : *state.chat().conversations()) {
    if (!conversation->isGroup) continue;
    const SharedList<GroupMember> members = state.groups().groupMembersOf(conversation->convId);
    if (!members) continue;
    bool own = false;
    bool person = false;
    for (const auto& member : *members) {
      if (member->leftEpoch) continue;
      own = own || member->userId == identity->userId;
      person = person || member->userId == userId;
    }
    if (own && person) out.push_back(conversation);
  }
  return out;
}

ContactProfileCard::ContactProfileCard(AppState& state, QString userId, QString fallbackName,
                                       QWidget* parent)
    : QWidget(parent),
      m_state(&state),
      m_userId(std::move(userId)),
      m_fallbackName(std::move(fallbackName)),
      m_editor(&runDetailsEditor) {
  setFixedSize(kContactCardWidth, kContactCardHeight);
  setAutoFillBackground(true);
  setAccessibleRole(this, QAccessible::Dialog);
  setAccessibleName(QStringLiteral("资料卡"));
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects.contains(AppAspect::contacts) || aspects.contains(AppAspect::conversations) ||
        aspects.contains(AppAspect::lifecycle) || aspects.contains(AppAspect::all)) {
      rebuild();
    }
  });
  rebuild();
}

// Returns a copy, or nothing for someone who is not in the contact list; rebuild() then shows
// placeholders and turns editing off.
std::optional<ContactSummary> ContactProfileCard::contact() const {
  if (!m_state) return std::nullopt;
  for (const auto& contact : *m_state->contacts().withoutSelf()) {
    if (contact->userId == m_userId) return *contact;
  }
  return std::nullopt;
}

QString ContactProfileCard::shownName() const {
  const auto known = contact();
  if (known && !known->displayName.isEmpty()) return known->displayName;
  if (!m_fallbackName.isEmpty()) return m_fallbackName;
  return m_state ? m_state->displayNameOfUser(m_userId) : m_userId;
}

// Replaces the whole body. It can run during a click on a button inside the old body, as in
// openChat(), so that body is hidden at once but deleted only later by the event loop.
void ContactProfileCard::rebuild() {
  if (!m_state) return;
  scheduleGroupLoad();
  if (m_body) {
    m_body->hide();
    m_body->deleteLater();
  }
  // A widget accepts only one layout, so the old one must go before the new QVBoxLayout can be
  // installed; deleting a layout leaves its widgets alive.
  delete layout();
  const AppActions& actions = m_state->actions();
  const auto known = contact();
  const QString name = shownName();
  m_body = new QWidget(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_body);
  auto* column = new QVBoxLayout(m_body);
  column->setContentsMargins(20, 20, 20, 8);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->addWidget(
      new Avatar(name, m_userId, 58, false, 6, name + QStringLiteral("的头像"), m_body), 0,
      Qt::AlignTop);
  auto* names = new QVBoxLayout;
  QLabel* title = text(name + (known && known->starred ? QStringLiteral(" ★") : QString()), 18, 1,
                       m_body, true);
  title->setWordWrap(true);
  names->addWidget(title);
  if (known && !known->username.isEmpty()) {
    names->addWidget(text(QStringLiteral("Norvalet：") + known->username, 12, 0.6, m_body));
  }
  QLabel* id = text(QStringLiteral("用户 ID：") + m_userId, 11, 0.55, m_body);
  QFont mono = id->font();
  mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"),
                    QStringLiteral("Menlo"), QStringLiteral("monospace")});
  id->setFont(mono);
  id->setWordWrap(true);
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  header->addLayout(names, 1);
  column->addLayout(header);
  // The user ID takes the card's whole width: 32 digits do not fit beside the picture.
  column->addWidget(id);

  column->addWidget(text(QStringLiteral("联系人资料"), 12, 0.5, m_body));
  // Either action is enough to edit the note, but the tags row below needs setContactDetails,
  // since setContactNote has no parameter for tags. Only a known contact can be edited.
  const bool editable = known && (actions.setContactDetails || actions.setContactNote);
  const bool noteEmpty = !known || known->note.isEmpty();
  auto* note =
      new InfoRow(QStringLiteral("备注"), noteEmpty ? QStringLiteral("添加备注名") : known->note,
                  noteEmpty, editable, m_body);
  connect(note, &QAbstractButton::clicked, this, [this] { editDetails(); });
  column->addWidget(note);
  const bool tagsEmpty = !known || known->tags.isEmpty();
  auto* tags =
      new InfoRow(QStringLiteral("标签"),
                  tagsEmpty ? QStringLiteral("添加标签") : known->tags.join(QStringLiteral("、")),
                  tagsEmpty, known && static_cast<bool>(actions.setContactDetails), m_body);
  connect(tags, &QAbstractButton::clicked, this, [this] { editDetails(); });
  column->addWidget(tags);

  column->addWidget(text(QStringLiteral("更多信息"), 12, 0.5, m_body));
  const auto groups = sharedGroupsWith(*m_state, m_userId);
  const QString count = QString::number(groups.size()) + QStringLiteral(" 个");
  auto* shared = new InfoRow(QStringLiteral("共同群聊"), count, false, !groups.empty(), m_body);
  shared->setAccessibleName(QStringLiteral("共同群聊，") + count);
  connect(shared, &QAbstractButton::clicked, this, [this] {
    m_groupsExpanded = !m_groupsExpanded;
    // The zero-delay timer lets the click finish before the row that sent it is hidden and
    // replaced. The expanded flag lives in the card because the row does not survive the rebuild.
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  column->addWidget(shared);
  column->addWidget(text(QStringLiteral("已同步的群聊"), 11, 0.45, m_body));
  if (m_groupsExpanded) {
    for (const auto& group : groups) {
      auto* entry = new QPushButton(m_state->displayNameOf(*group), m_body);
      entry->setFlat(true);
      entry->setAccessibleName(m_state->displayNameOf(*group));
      // The loop variable refers into a vector that ends with this call, so the click handler
      // takes its own copy of the ID.
      const QString convId = group->convId;
      connect(entry, &QPushButton::clicked, this, [this, convId] {
        if (!m_state) return;
        m_state->chat().selectConversation(convId);
        m_state->selectSection(AppSection::chats);
        close();
      });
      column->addWidget(entry);
    }
  }
  const bool changed = known && known->identityChanged;
  auto* safety = new InfoRow(
      QStringLiteral("安全码"),
      changed ? QStringLiteral("安全码已变更，请重新核对") : QStringLiteral("核对安全码"), false,
      static_cast<bool>(actions.safetyNumber), m_body);
  safety->setAccessibleName(QStringLiteral("核对安全码"));
  connect(safety, &QAbstractButton::clicked, this, [this, name] {
    if (m_state) {
      SafetyNumberView::showDialog(window(), safetyNumberActions(*m_state), name, m_userId);
    }
  });
  column->addWidget(safety);
  column->addStretch();

  const bool canOpen = static_cast<bool>(actions.openConversationWithPeer) && !m_opening;
  auto* send =
      new QPushButton(m_opening ? QStringLiteral("正在打开…") : QStringLiteral("发消息"), m_body);
  send->setAccessibleName(QStringLiteral("发消息"));
  send->setEnabled(canOpen);
  send->setMinimumHeight(48);
  send->setFlat(true);
  // setColor without a colour group sets the role for all groups, the disabled one included, so
  // the dimmed ink has to be picked here.
  QPalette green = send->palette();
  green.setColor(QPalette::ButtonText,
                 canOpen ? QColor::fromRgba(kAccentColor) : textInk(this, 0.3));
  send->setPalette(green);
  connect(send, &QPushButton::clicked, this, [this] { openChat(); });
  column->addWidget(send);
}

// Each rebuild() with a live state calls this; the flag merges several calls in one event-loop
// turn into a single pass, and the timer keeps the loads from starting inside rebuild().
void ContactProfileCard::scheduleGroupLoad() {
  if (m_loadScheduled) return;
  m_loadScheduled = true;
  QTimer::singleShot(0, this, [this] {
    m_loadScheduled = false;
    if (!m_state || !m_state->identity() || !m_state->actions().loadGroupMembers) return;
    for (const auto& conversation : *m_state->chat().conversations()) {
      if (!conversation->isGroup || m_requested.contains(conversation->convId)) continue;
      if (m_state->groups().groupMembersOf(conversation->convId)) continue;
      // The coroutine starts running at once, and a load that finishes without waiting removes the
      // ID again; marking it after the call would undo that removal.
      m_requested.insert(conversation->convId);
      loadGroupMembers(conversation->convId);
    }
  });
}

// The loaded value is not used: the list is looked for in the state's cache, and the count on the
// card changes with the next rebuild().
QCoro::Task<void> ContactProfileCard::loadGroupMembers(QString convId) {
  QPointer<ContactProfileCard> self(this);
  QPointer<AppState> state = m_state;
  try {
    co_await state->actions().loadGroupMembers(convId);
  } catch (const std::exception&) {
  }
  if (!self || !state || state != m_state) co_return;
  // A failed load stays requested, so this card does not ask again.
  if (state->groups().groupMembersOf(convId)) m_requested.remove(convId);
}

void ContactProfileCard::editDetails() {
  const auto known = contact();
  if (!known || !m_editor) return;
  const QString who = known->username.isEmpty() ? shownName() : known->username;
  QPointer<ContactProfileCard> self(this);
  // The dialog belongs to the window and can outlive the card, so its callback checks the QPointer
  // first.
  m_editor(window(), QStringLiteral("「") + who + QStringLiteral("」的资料"), *known,
           [self](QString note, QString tags) {
             if (self) self->saveDetails(note.trimmed(), contactTagsFrom(tags));
           });
}

// A returned value is the failure text and nullopt means success. setContactDetails is preferred;
// with only setContactNote the tags are dropped.
QCoro::Task<void> ContactProfileCard::saveDetails(QString note, QStringList tags) {
  if (!m_state) co_return;
  QPointer<ContactProfileCard> self(this);
  QPointer<AppState> state = m_state;
  std::optional<QString> failure;
  if (state->actions().setContactDetails) {
    failure = co_await state->actions().setContactDetails(m_userId, note, tags);
  } else if (state->actions().setContactNote) {
    failure = co_await state->actions().setContactNote(m_userId, note);
  } else {
    co_return;
  }
  if (!self || !state) co_return;
  if (failure) {
    state->showBanner(*failure);
  } else {
    rebuild();
  }
}

// m_opening is set before the first rebuild(), so the new button is disabled and reads 正在打开…, and
// a second call ends at the guard. On a returned failure the card is rebuilt with the button
// usable; on success it closes without another rebuild.
QCoro::Task<void> ContactProfileCard::openChat() {
  if (!m_state || !m_state->actions().openConversationWithPeer || m_opening) co_return;
  QPointer<ContactProfileCard> self(this);
  QPointer<AppState> state = m_state;
  m_opening = true;
  rebuild();
  const std::optional<QString> failure =
      co_await state->actions().openConversationWithPeer(m_userId);
  if (!self || !state) co_return;
  m_opening = false;
  if (failure) {
    state->showBanner(*failure);
    rebuild();
    co_return;
  }
  state->selectSection(AppSection::chats);
  close();
}

// Hides QWidget::close() for calls made inside this class: it only runs the callback, and does
// nothing when none is set.
void ContactProfileCard::close() {
  if (m_onClose) m_onClose();
}

ContactProfileCard* showContactProfileCard(QWidget* anchor, const QString& name, AppState& state,
                                           const QString& userId) {
  QWidget* window = anchor ? anchor->window() : nullptr;
  if (!window) return nullptr;
  auto* layer = new CardLayer(window);
  auto* card = new ContactProfileCard(state, userId, name, layer);
  layer->setCard(card);
  std::optional<QRect> box;
  // The anchor's place in window coordinates also holds in the layer, which starts at the window's
  // own corner. An anchor without a size leaves box empty, so the card is centred.
  if (!anchor->size().isEmpty()) box = QRect(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
  card->move(contactCardPosition(window->size(), box));
  QPointer<CardLayer> held(layer);
  card->setOnClose([held] {
    if (held) held->deleteLater();
  });
  layer->show();
  layer->raise();
  // The keyboard starts at the card's first control that does something.
  for (auto* control : card->findChildren<QAbstractButton*>()) {
    if (control->isEnabled() && control->focusPolicy() != Qt::NoFocus) {
      control->setFocus();
      break;
    }
  }
  return card;
}

void setOwnProfileOpener(OwnProfileOpener opener) { ownProfileOpener() = std::move(opener); }

// While an identity is set, its own ID never falls through to the card: without an installed
// opener the call does nothing.
void openProfileFor(QWidget* anchor, const QString& name, AppState& state, const QString& userId) {
  if (userId.isEmpty()) return;
  if (state.identity() && state.identity()->userId == userId) {
    if (ownProfileOpener()) ownProfileOpener()(anchor, state);
    return;
  }
  showContactProfileCard(anchor, name, state, userId);
}

}  // namespace norvalet::ui
