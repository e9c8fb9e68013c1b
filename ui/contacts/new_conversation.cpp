/*
 * Takes the user from a click on the plus button to a new group or to the add-friend dialog. A
 * click starts the openMenu() coroutine, which awaits the popup menu and passes the choice to
 * choose(); for a group that runs the group dialog, awaits createGroup with the draft, and shows
 * any text that comes back as a banner. The group dialog keeps the selection as a list of user
 * ids, apart from its row widgets, so a toggle or a new search can throw the rows away and build
 * them again. The dialog itself doesn't close anything: it reports a draft or nothing through its
 * callback, and the owner decides what follows.
 */
#include "ui/contacts/new_conversation.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/contacts/contact_controls.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {
namespace {

// Both the accessible name and the tooltip; applyState() adds a suffix to the tooltip while the
// button is disabled.
const QString kButtonLabel = QStringLiteral("发起群聊或添加朋友");

// One contact of the group dialog: the avatar, the name and the selection mark; one button.
class PeerRow : public QAbstractButton {
 public:
  PeerRow(const ContactSummary& contact, bool selected, QWidget* parent)
      : QAbstractButton(parent), m_selected(selected) {
    setFixedHeight(44);
    setCheckable(true);
    setChecked(selected);
    setAccessibleName(contact.displayName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(10);
    auto* avatar =
        new Avatar(contact.displayName, contact.userId, 28, false, 5, std::nullopt, this);
    // Clicks on the avatar and the name fall through to the row, so the whole row acts as the
    // button.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(avatar);
    auto* name = new ElidedText(contact.displayName, 1, Qt::AlignLeft | Qt::AlignVCenter, this);
    QFont font = name->font();
    font.setPixelSize(13);
    name->setFont(font);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(name, 1);
    // Keeps the name clear of the mark that paintEvent draws: the name ends at least 4 + 22 = 26
    // px from the right edge, and the mark starts 4 + 18 = 22 px from it.
    row->addSpacing(22);
  }

 protected:
  // A checkable button would flip its own state on a click. Here the state is fixed for the row's
  // lifetime: the click reaches NewGroupDialog::toggle(), which changes the selection and replaces
  // the row with a new one.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // QAbstractButton paints nothing by itself, so keyboard focus has to be made visible here.
    if (hasFocus())
      painter.fillRect(rect(), withOpacity(palette().color(QPalette::WindowText), 0.06));
    const QRectF mark(width() - 4 - 18, (height() - 18) / 2.0, 18, 18);
    const IconGlyph* glyph =
        m_selected ? AppIconGlyphs::glyph(AppIcon::checkCircle, AppIconVariant::filled)
                   : AppIconGlyphs::glyph(AppIcon::circle, AppIconVariant::outline);
    if (glyph) {
      paintAppIcon(painter, mark, *glyph,
                   m_selected ? QColor::fromRgba(kAccentColor)
                              : withOpacity(palette().color(QPalette::WindowText), 0.3));
    }
  }

 private:
  bool m_selected;
};

// Blocks in exec() until the dialog closes, which is why the callback may capture the local
// variables by reference. Closing the window without a button, for instance with Escape, never
// runs the callback and leaves the answer empty, the same result as cancelling.
std::optional<GroupDraft> runGroupDialog(QWidget* parent, std::vector<ContactSummary> contacts) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("发起群聊"));
  dialog.setModal(true);
  std::optional<GroupDraft> answer;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new NewGroupDialog(
      std::move(contacts),
      [&](std::optional<GroupDraft> draft) {
        // The draft is moved out first, so the result code has to be read from answer and not from
        // draft.
        answer = std::move(draft);
        dialog.done(answer ? QDialog::Accepted : QDialog::Rejected);
      },
      &dialog));
  dialog.exec();
  return answer;
}

}  // namespace

// Walks the contacts and not the selection, so the order of selecting has no effect on the name,
// and a selected id that no contact has adds nothing.
QString groupFallbackName(const std::vector<ContactSummary>& contacts,
                          const QStringList& selected) {
  QStringList names;
  for (const ContactSummary& contact : contacts) {
    if (names.size() == 3) break;
    if (selected.contains(contact.userId)) names << contact.displayName;
  }
  return names.isEmpty() ? QStringLiteral("群聊") : names.join(QStringLiteral("、"));
}

// Keeps the contact order. The search text isn't trimmed, so " b" doesn't find "Bo", while "B"
// does.
std::vector<ContactSummary> filterGroupContacts(const std::vector<ContactSummary>& contacts,
                                                const QString& search) {
  if (search.isEmpty()) return contacts;
  const QString needle = search.toLower();
  std::vector<ContactSummary> out;
  for (const ContactSummary& contact : contacts) {
    if (contact.displayName.toLower().contains(needle)) out.push_back(contact);
  }
  return out;
}

NewGroupDialog::NewGroupDialog(std::vector<ContactSummary> contacts,
                               std::function<void(std::optional<GroupDraft>)> onAnswer,
                               QWidget* parent)
    : QWidget(parent), m_contacts(std::move(contacts)), m_onAnswer(std::move(onAnswer)) {
  setFixedSize(360, 400 + 40);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  m_name = new QLineEdit(this);
  m_name->setPlaceholderText(QStringLiteral("群名称（可留空）"));
  m_name->setAccessibleName(QStringLiteral("群名称（可留空）"));
  column->addWidget(m_name);
  // The callback uses m_search, which is assigned only after the field's constructor returns, so
  // it relies on being called for later edits and not during construction. The query is kept in
  // m_query because rebuildRows() also runs after a toggle and must apply the same filter then.
  m_search = new PaneSearchField(
      QString(),
      [this](const QString& text) {
        m_query = text;
        m_search->setQuery(text);
        rebuildRows();
      },
      QStringLiteral("搜索联系人"), this);
  column->addWidget(m_search);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  m_list = new QWidget(scroll);
  m_rows = new QVBoxLayout(m_list);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(0);
  scroll->setWidget(m_list);
  column->addWidget(scroll, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (m_onAnswer) m_onAnswer(std::nullopt);
  });
  m_create = new QPushButton(QStringLiteral("创建"), this);
  connect(m_create, &QPushButton::clicked, this, [this] { create(); });
  buttons->addWidget(cancel);
  buttons->addWidget(m_create);
  column->addLayout(buttons);
  // Has to come after the list, its layout and the create button exist, as rebuildRows() uses all
  // three.
  rebuildRows();
  m_name->setFocus(Qt::OtherFocusReason);
}

// Rows replaced by rebuildRows() stay children of the list until their deferred deletion runs, so
// the hidden ones are left out. isHidden() is tested rather than isVisible(), which would also
// drop every row while the dialog itself isn't on screen.
std::vector<QAbstractButton*> NewGroupDialog::rows() const {
  std::vector<QAbstractButton*> out;
  for (auto* child : m_list->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isHidden()) out.push_back(child);
  }
  return out;
}

// Keeps each id at most once, in the order of selecting. Taking an id out and adding it again
// moves it to the end: with A and B selected, toggling A twice gives B, A.
void NewGroupDialog::toggle(const QString& userId) {
  if (m_selected.contains(userId)) {
    m_selected.removeAll(userId);
  } else {
    m_selected << userId;
  }
  rebuildRows();
}

// Checks the selection itself because it can be called without the button, which is disabled while
// nothing is selected. A name of blanks counts as none. The fallback gets the full contact list,
// so selected people whom the current search hides still count.
void NewGroupDialog::create() {
  if (m_selected.isEmpty()) return;
  QString name = m_name->text().trimmed();
  if (name.isEmpty()) name = groupFallbackName(m_contacts, m_selected);
  if (m_onAnswer) m_onAnswer(GroupDraft{name, m_selected});
}

void NewGroupDialog::rebuildRows() {
  // Read before any row is hidden, since hiding the focused row moves the focus elsewhere.
  QWidget* focused = focusWidget();
  QString focusedId;
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      if (widget == focused) focusedId = widget->property("norvaletUserId").toString();
      // This can run inside the clicked signal of one of these rows, so the row must outlive the
      // call: it disappears now and is deleted once control is back in the event loop.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands the item to the caller. Deleting it frees the item or the stretch, not the
    // widget it refers to.
    delete item;
  }
  const std::vector<ContactSummary> shown = filterGroupContacts(m_contacts, m_query);
  // The same text stands for an empty contact list and for a search without a hit.
  if (shown.empty()) {
    QLabel* empty = contactLabel(QStringLiteral("通讯录里还没有联系人"), 13, m_list, 0.5);
    empty->setAlignment(Qt::AlignCenter);
    empty->setMargin(32);
    m_rows->addWidget(empty);
  }
  for (const ContactSummary& contact : shown) {
    auto* row = new PeerRow(contact, m_selected.contains(contact.userId), m_list);
    row->setProperty("norvaletUserId", contact.userId);
    // The id is captured by value, because the filtered list is gone when the click arrives.
    connect(row, &QAbstractButton::clicked, this, [this, id = contact.userId] { toggle(id); });
    m_rows->addWidget(row);
    // A new child widget counts as hidden until it is shown, and rows() would skip it.
    row->show();
    // Gives the focus back to the row for the same contact, so a keyboard user can go on from
    // there after a toggle. If the search has filtered that contact out, no row takes the focus.
    if (contact.userId == focusedId) row->setFocus(Qt::OtherFocusReason);
  }
  m_rows->addStretch();
  // Depends on the selection and not on the rows shown: a selected contact that is filtered out
  // still allows creating.
  m_create->setEnabled(!m_selected.isEmpty());
}

NewConversationButton::NewConversationButton(NewConversationActions actions, QWidget* parent)
    : QAbstractButton(parent), m_actions(std::move(actions)), m_groupDialog(runGroupDialog) {
  setFixedSize(28, 28);
  setAccessibleName(kButtonLabel);
  setFocusPolicy(Qt::StrongFocus);
  // The returned task is dropped. A QCoro task starts at once and runs on without its handle, so
  // openMenu() has to cope with the button going away.
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
  applyState();
}

void NewConversationButton::setActions(NewConversationActions actions) {
  m_actions = std::move(actions);
  applyState();
}

// The friend entry depends on canAddFriend alone; openAddFriend is looked at when the entry is
// chosen.
bool NewConversationButton::available() const {
  return m_actions.createGroup || m_actions.canAddFriend;
}

void NewConversationButton::applyState() {
  const bool enabled = available();
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setPlainToolTip(this, enabled ? kButtonLabel : kButtonLabel + QStringLiteral("（核心还没连上）"));
  update();
}

QCoro::Task<> NewConversationButton::openMenu() {
  if (!available()) co_return;
  QPointer<NewConversationButton> self(this);
  const QPoint anchor = mapToGlobal(rect().bottomLeft());
  // Keeps the highlight on while the menu is open, when the pointer has usually left the button.
  m_menuOpen = true;
  update();
  std::vector<AppPopupMenuItem<Choice>> items;
  if (m_actions.createGroup) {
    items.push_back({Choice::group, QStringLiteral("发起群聊"), AppIcon::comment});
  }
  if (m_actions.canAddFriend) {
    items.push_back({Choice::addFriend, QStringLiteral("添加朋友"), AppIcon::personAdd});
  }
  std::vector<std::vector<AppPopupMenuItem<Choice>>> groups{std::move(items)};
  const std::optional<Choice> chosen =
      co_await showAppPopupMenu<Choice>(window(), std::move(groups), anchor);
  // The button can be destroyed while the menu is awaited, and from here on members are touched.
  if (!self) co_return;
  m_menuOpen = false;
  update();
  if (chosen) co_await choose(*chosen);
}

QCoro::Task<> NewConversationButton::choose(Choice choice) {
  if (choice == Choice::addFriend) {
    if (m_actions.openAddFriend) m_actions.openAddFriend(this);
    co_return;
  }
  // The actions are read before the dialog: its answer is acted on even if the button goes.
  NewConversationActions actions = m_actions;
  // setActions() may have run while the menu was open, so the action behind the chosen entry is
  // checked again.
  if (!actions.createGroup) co_return;
  // Without a contacts function the dialog gets an empty list, in which nothing can be selected.
  std::optional<GroupDraft> draft =
      m_groupDialog(this, actions.contacts ? actions.contacts() : std::vector<ContactSummary>{});
  if (!draft) co_return;
  std::optional<QString> answer;
  // An exception and a returned text end up in the same place: a throw with the message "x" shows
  // the banner "x". No answer means success and shows nothing.
  try {
    answer = co_await actions.createGroup(draft->name, draft->members);
  } catch (const std::exception& error) {
    answer = QString::fromUtf8(error.what());
  }
  if (answer && actions.showBanner) actions.showBanner(*answer);
}

void NewConversationButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor text = palette().color(QPalette::WindowText);
  if (isEnabled() && (m_hovered || m_menuOpen || hasFocus())) {
    fillRoundedBox(painter, rect(), 6, withOpacity(text, 0.08));
  }
  if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::plusCircle, AppIconVariant::outline)) {
    // A 24 px icon in the 28 px button leaves 2 px on each side.
    paintAppIcon(painter, QRectF(2, 2, 24, 24), *glyph, withOpacity(text, isEnabled() ? 1 : 0.3));
  }
}

void NewConversationButton::enterEvent(QEnterEvent*) {
  m_hovered = true;
  update();
}

void NewConversationButton::leaveEvent(QEvent*) {
  m_hovered = false;
  update();
}

}  // namespace norvalet::ui
