/*
 * Shows the contacts as a searchable list beside, or in narrow mode instead of, the details of the
 * chosen one. ContactsView keeps three pieces of state: the last snapshot, the search text and the
 * selected user id. refresh() takes a new snapshot and rebuilds list and detail from these; typing
 * rebuilds the list alone, and selecting rebuilds the detail alone. Clicks in the detail start
 * coroutines that await an action and then touch the view only if it still exists. An action that
 * was not supplied leaves its control disabled or without effect.
 */
#include "ui/contacts/contacts_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/contacts/contact_controls.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/plain_text.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/glyph_button.h"
#include "ui/kit/pane_kit.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kStar = 0xFFF5A623;
constexpr QRgb kChanged = 0xFFD03A3A;
constexpr QRgb kVerified = 0xFF07C160;
// Width of the list pane in the built-in side-by-side layout; a split function passed to the view
// arranges the panes itself.
constexpr int kListWidth = 295;
constexpr int kColumnWidth = 312;
// Shared by the delegate, which paints it, and the model, which reports it as text, so the row
// looks and reads the same.
const QString kAssistantName = QStringLiteral("文件传输助手");

QColor ink(const QWidget* widget, qreal opacity) {
  return withOpacity(widget->palette().color(QPalette::WindowText), opacity);
}

// Paints the rows of the list. It works from the model's entries directly instead of through
// data(), and asks the view for the selected user id at each paint, because the list view itself
// has selection switched off.
class ContactRowDelegate : public QStyledItemDelegate {
 public:
  ContactRowDelegate(const ContactListModel& model,
                     std::function<std::optional<QString>()> selected, QObject* parent)
      : QStyledItemDelegate(parent), m_model(model), m_selected(std::move(selected)) {}

  // Heights differ by kind, so the list view must not be told that its items are uniform. The
  // width of 0 leaves the view to stretch the row across its viewport.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const ContactListEntry* entry = m_model.entryAt(index.row());
    if (!entry) return QSize(0, 0);
    switch (entry->kind) {
      case ContactListEntry::Kind::header:
        return QSize(0, 36);
      case ContactListEntry::Kind::assistant:
        return QSize(0, 44);
      case ContactListEntry::Kind::contact:
        break;
    }
    return QSize(0, 54);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const ContactListEntry* entry = m_model.entryAt(index.row());
    if (!entry) return;
    const QWidget* view = option.widget;
    const QColor text = view->palette().color(QPalette::WindowText);
    const QRectF box = option.rect;
    // The painter is shared with the other rows, so each way out after this save needs its
    // restore: the early return for headers and the end of the function.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = view->font();
    if (entry->kind == ContactListEntry::Kind::header) {
      font.setPixelSize(12);
      painter->setFont(font);
      painter->setPen(withOpacity(text, 0.5));
      const QRectF inner = box.adjusted(16, 0, -16, 0);
      painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, entry->title);
      painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, QString::number(entry->count));
      painter->restore();
      return;
    }
    // The assistant row has no contact and so is never drawn as selected. With nothing selected
    // the optional is empty and equals no user id.
    const bool selected = entry->contact && m_selected() == entry->contact->userId;
    if (selected) painter->fillRect(box, withOpacity(text, 0.08));
    if (option.state & QStyle::State_MouseOver) painter->fillRect(box, withOpacity(text, 0.04));
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(view->palette().color(QPalette::Highlight), 1.5));
      painter->drawRect(box.adjusted(1, 1, -1, -1));
    }
    // The picture is centred in its row: 28 in the assistant's row of 44 leaves 8 above and below,
    // and 30 in a contact's row of 54 leaves 12.
    const qreal side = entry->kind == ContactListEntry::Kind::assistant ? 28 : 30;
    const QRectF avatar(box.left() + 16, box.center().y() - side / 2, side, side);
    QString name;
    if (entry->kind == ContactListEntry::Kind::assistant) {
      paintFileTransferEmblem(*painter, avatar, 4);
      name = kAssistantName;
    } else {
      paintAvatarPlaceholder(*painter, avatar, entry->contact->displayName, false, 4);
      name = entry->contact->displayName;
    }
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(text);
    const qreal left = avatar.right() + 12;
    // Space is taken from the name only for a starred contact. In a row 295 wide the picture ends
    // at 46 and the name starts at 58; it may run to 279, or to 251 with a star, which is then
    // drawn from 263 to 279. Longer names are elided to that width.
    const qreal starSpace = entry->contact && entry->contact->starred ? 28 : 0;
    const QRectF nameBox(left, box.top(), box.right() - 16 - starSpace - left, box.height());
    painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(name, Qt::ElideRight, int(nameBox.width())));
    if (starSpace > 0) {
      if (const IconGlyph* star = AppIconGlyphs::glyph(AppIcon::star, AppIconVariant::filled)) {
        paintAppIcon(*painter, QRectF(box.right() - 16 - 16, box.center().y() - 8, 16, 16), *star,
                     QColor::fromRgba(kStar));
      }
    }
    painter->restore();
  }

 private:
  const ContactListModel& m_model;
  std::function<std::optional<QString>()> m_selected;
};

// A row of the detail: icon, label, value and, while it has an action, a chevron.
class DetailRow : public QAbstractButton {
 public:
  // Whether the row is enabled is settled here for its whole life; the view makes new rows when
  // the detail is rebuilt. A disabled row also leaves the tab order and is named by its plain
  // label, since the accessible label describes an action that it cannot perform.
  DetailRow(AppIcon icon, AppIconVariant variant, std::optional<QColor> iconColor,
            const QString& label, const QString& value, const QString& accessibleLabel,
            bool enabled, QWidget* parent)
      : QAbstractButton(parent),
        m_icon(icon),
        m_variant(variant),
        m_iconColor(iconColor),
        m_value(value) {
    setText(label);
    setFixedHeight(34);
    setEnabled(enabled);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(enabled ? accessibleLabel : label);
    setPendingToolTip(this, label, !enabled);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isEnabled();
    if (hasFocus()) painter.fillRect(rect(), ink(this, 0.06));
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, m_variant)) {
      const QColor color = on ? m_iconColor.value_or(ink(this, 0.6)) : ink(this, 0.25);
      paintAppIcon(painter, QRectF(0, (height() - 15) / 2.0, 15, 15), *glyph, color);
    }
    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(on ? ink(this, 1) : ink(this, 0.25));
    painter.drawText(QRect(25, 0, width() - 25, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(on ? ink(this, 0.6) : ink(this, 0.25));
    // An enabled row ends its value 20 before the edge to leave room for the chevron. At a width
    // of 312 the value ends at 292 and the chevron covers 298 to 310; a disabled row has no
    // chevron, so its value runs to the edge.
    const int right = on ? width() - 20 : width();
    painter.drawText(QRect(0, 0, right, height()), Qt::AlignRight | Qt::AlignVCenter, m_value);
    if (on) {
      if (const IconGlyph* chevron =
              AppIconGlyphs::glyph(AppIcon::chevronRight, AppIconVariant::outline)) {
        paintAppIcon(painter, QRectF(width() - 14, (height() - 12) / 2.0, 12, 12), *chevron,
                     ink(this, 0.4));
      }
    }
  }

 private:
  AppIcon m_icon;
  AppIconVariant m_variant;
  std::optional<QColor> m_iconColor;
  QString m_value;
};

// The tinted box of the safety-number state; a button into the safety number view when offered.
class SafetyEntry : public QAbstractButton {
 public:
  SafetyEntry(const ContactSummary& contact, bool enabled, QWidget* parent)
      : QAbstractButton(parent) {
    // A changed identity is tested first, so it wins over `verified`: a contact with both flags
    // set gets the warning and not the confirmation.
    if (contact.identityChanged) {
      m_icon = AppIcon::shieldAlert;
      m_color = QColor::fromRgba(kChanged);
      setText(
          QStringLiteral("这位联系人的安全码已变更。在当面核对之前，不要认为这个会话是安全的。"));
    } else if (contact.verified) {
      m_icon = AppIcon::shieldCheck;
      m_color = QColor::fromRgba(kVerified);
      setText(QStringLiteral("安全码已核对。"));
    } else {
      m_icon = AppIcon::shield;
      m_color = ink(parent, 0.6);
      setText(QStringLiteral("核对安全码"));
    }
    setEnabled(enabled);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // An enabled box is named after what a click does, and the state it shows goes into the
    // description. A disabled box is named by that state.
    setAccessibleName(enabled ? QStringLiteral("核对安全码") : text());
    setAccessibleDescription(text());
    setPendingToolTip(this, QStringLiteral("核对安全码"), !enabled);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
  }
  // The text wraps, so the height depends on the width the layout gives. Returning true makes the
  // layout ask heightForWidth() instead of keeping to the size hint's height.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QRect bounds =
        fontMetrics().boundingRect(QRect(0, 0, textWidth(width), 10000), Qt::TextWordWrap, text());
    // Adds 10 above and 10 below the text, with a floor of 36: text 14 high gives 34 and is raised
    // to 36, while text 34 high gives 54.
    return std::max(36, bounds.height() + 20);
  }
  QSize sizeHint() const override { return QSize(kColumnWidth, heightForWidth(kColumnWidth)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that the outline, 1 wide and centred on the path, stays inside
    // the widget and is not cut off at its edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    painter.fillPath(path, withOpacity(m_color, 0.08));
    painter.setPen(QPen(withOpacity(m_color, hasFocus() ? 0.9 : 0.35), 1));
    painter.drawPath(path);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(10, 10.5, 15, 15), *glyph, m_color);
    }
    painter.setPen(m_color);
    painter.setFont(font());
    painter.drawText(QRect(33, 10, textWidth(width()), height() - 20),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text());
    if (isEnabled()) {
      if (const IconGlyph* chevron =
              AppIconGlyphs::glyph(AppIcon::chevronRight, AppIconVariant::outline)) {
        paintAppIcon(painter, QRectF(width() - 22, (height() - 12) / 2.0, 12, 12), *chevron,
                     m_color);
      }
    }
  }

 private:
  // Used for both measuring and painting, so the lines break at the same places and the computed
  // height fits. It leaves 33 on the left for the icon and 28 on the right for the chevron: a box
  // 312 wide gives 251 for the text, and a very narrow one gives 0 rather than a negative width.
  int textWidth(int width) const { return std::max(0, width - 33 - 28); }
  AppIcon m_icon = AppIcon::shield;
  QColor m_color;
};

// The add-friend bar: a person-add icon and "添加朋友"; it waits for the core while it has no
// action.
class AddFriendBar : public QAbstractButton {
 public:
  explicit AddFriendBar(QWidget* parent) : QAbstractButton(parent) {
    setFixedHeight(36);
    setText(QStringLiteral("添加朋友"));
    setAccessibleName(QStringLiteral("添加朋友"));
  }
  // Switches everything that marks the bar as usable together. The constructor does not call it;
  // the view's first refresh() does, before the bar is shown.
  void setAvailable(bool available) {
    setEnabled(available);
    setFocusPolicy(available ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setPendingToolTip(this, QStringLiteral("添加朋友"), !available);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedBox(painter, rect(), 6, ink(this, hasFocus() ? 0.1 : 0.05));
    const qreal opacity = isEnabled() ? 0.8 : 0.25;
    if (const IconGlyph* glyph =
            AppIconGlyphs::glyph(AppIcon::personAdd, AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(12, (height() - 16) / 2.0, 16, 16), *glyph, ink(this, opacity));
    }
    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(ink(this, isEnabled() ? 1 : 0.25));
    painter.drawText(QRect(36, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
  }
};

// Asks for a note name and blocks until the dialog closes. The result tells cancelling from
// clearing: closing without saving gives nullopt, while saving a blank field gives an empty
// string. The text is trimmed, so "  Bob " becomes "Bob" and spaces alone count as blank.
std::optional<QString> runNoteDialog(QWidget* parent, const QString& shownName) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("设置备注"));
  dialog.setModal(true);
  dialog.setFixedWidth(340);
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(20, 18, 20, 12);
  column->setSpacing(10);
  column->addWidget(contactLabel(QStringLiteral("设置备注"), 15, &dialog, 1, true));
  column->addWidget(contactLabel(QStringLiteral("当前显示为「") + shownName +
                                     QStringLiteral("」。留空表示不设备注，显示对方的昵称。"),
                                 12, &dialog, 0.6));
  std::optional<QString> answer;
  // Declared ahead of the lambda because `save` reads the field and the field's constructor takes
  // `save`. The lambda captures the variable by reference, so it sees the pointer assigned below
  // by the time it can run.
  TextBox* field = nullptr;
  const auto save = [&] {
    answer = field->text().trimmed();
    dialog.accept();
  };
  field = new TextBox(QStringLiteral("备注名"), save, &dialog);
  column->addWidget(field);
  column->addWidget(new PrimaryButton(QStringLiteral("保存"), save, &dialog));
  column->addWidget(new DialogTextButton(
      QStringLiteral("取消"), [&] { dialog.reject(); }, &dialog));
  field->setFocus();
  dialog.exec();
  return answer;
}

}  // namespace

// Replaces all rows in one reset, so pointers from entryAt() and indexes held by the list view end
// here. The view therefore remembers its selection as a user id and not as a row.
void ContactListModel::setEntries(std::vector<ContactListEntry> entries) {
  beginResetModel();
  m_entries = std::move(entries);
  endResetModel();
}

// Answers null for a row out of range, including the -1 of an invalid index, so callers test the
// pointer instead of the index.
const ContactListEntry* ContactListModel::entryAt(int row) const {
  return row >= 0 && row < int(m_entries.size()) ? &m_entries[row] : nullptr;
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  const ContactListEntry* entry = entryAt(index.row());
  if (!entry) return {};
  // A header reads as its title and count, for example "B 3" for title B with three entries. The
  // star is spoken only under the accessible role, since sighted users see it painted.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    switch (entry->kind) {
      case ContactListEntry::Kind::header:
        return QStringLiteral("%1 %2").arg(entry->title).arg(entry->count);
      case ContactListEntry::Kind::assistant:
        return kAssistantName;
      case ContactListEntry::Kind::contact:
        return entry->contact->starred && role == Qt::AccessibleTextRole
                   ? entry->contact->displayName + QStringLiteral("，星标朋友")
                   : entry->contact->displayName;
    }
  }
  return {};
}

Qt::ItemFlags ContactListModel::flags(const QModelIndex& index) const {
  const ContactListEntry* entry = entryAt(index.row());
  // Headers stay enabled but cannot be selected; activate() ignores them as well.
  if (!entry || entry->kind == ContactListEntry::Kind::header) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

ContactsView::ContactsView(std::function<ContactsSnapshot()> source, ContactsActions actions,
                           bool narrow, std::function<QWidget*(QWidget*, QWidget*)> split,
                           QWidget* parent)
    : QWidget(parent),
      m_source(std::move(source)),
      m_actions(std::move(actions)),
      m_narrow(narrow),
      m_split(std::move(split)),
      m_noteDialog(runNoteDialog),
      m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);

  m_listPane = new QWidget;
  auto* listColumn = new QVBoxLayout(m_listPane);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  // The handler reaches m_search through `this` when it runs, by which time the assignment is
  // done. It leaves the detail alone: the selected contact is looked up in the snapshot and not in
  // the filtered rows, so it stays open even when the search hides its row.
  m_search = new PaneSearchField(
      QString(),
      [this](const QString& text) {
        m_query = text;
        m_search->setQuery(text);
        rebuildList();
      },
      QStringLiteral("搜索"));
  m_search->input()->setAccessibleName(QStringLiteral("搜索联系人"));
  listColumn->addWidget(new PaneHeader(m_search, 12, std::nullopt));
  auto* bar = new AddFriendBar(m_listPane);
  m_addFriend = bar;
  connect(bar, &QAbstractButton::clicked, this, [this] {
    if (m_actions.openAddFriend) m_actions.openAddFriend(this);
  });
  auto* barRow = new QHBoxLayout;
  barRow->setContentsMargins(12, 4, 12, 8);
  barRow->addWidget(bar);
  listColumn->addLayout(barRow);
  m_list = new QListView(m_listPane);
  m_list->setModel(&m_model);
  m_list->setAccessibleName(QStringLiteral("联系人列表"));
  m_list->setFrameShape(QFrame::NoFrame);
  // The list view keeps no selection of its own. m_selected holds the choice and the delegate
  // paints it, which lets it survive the model reset in each rebuildList().
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setMouseTracking(true);
  m_list->setItemDelegate(new ContactRowDelegate(
      m_model, [this] { return m_selected; }, m_list));
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { activate(index); });
  connect(m_list, &QListView::activated, this,
          [this](const QModelIndex& index) { activate(index); });
  listColumn->addWidget(m_list, 1);

  m_detailPane = new QWidget;
  m_detailLayout = new QVBoxLayout(m_detailPane);
  m_detailLayout->setContentsMargins(0, 0, 0, 0);
  // The panes have no parent until layOut() places them. refresh() comes second because it shows
  // the panes, and showing a widget without a parent would open it as a window of its own.
  layOut();
  refresh();
}

// Puts the two lasting panes into a new container for the current mode. Narrow mode stacks them,
// and rebuildDetail() then shows just one; otherwise the supplied split function arranges them, or
// a plain row if there is none.
void ContactsView::layOut() {
  if (m_wide) {
    // Deleting a widget deletes its children, so both panes are taken out of the old container
    // first. Without this the list, the search field and the detail would go with it.
    m_listPane->setParent(nullptr);
    m_detailPane->setParent(nullptr);
    delete m_wide;
    m_wide = nullptr;
  }
  if (m_narrow) {
    m_wide = new QWidget(this);
    auto* stack = new QVBoxLayout(m_wide);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_listPane);
    stack->addWidget(m_detailPane);
  } else if (m_split) {
    m_wide = m_split(m_listPane, m_detailPane);
    m_wide->setParent(this);
  } else {
    m_wide = new QWidget(this);
    auto* row = new QHBoxLayout(m_wide);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_listPane->setFixedWidth(kListWidth);
    row->addWidget(m_listPane);
    row->addWidget(m_detailPane, 1);
  }
  m_layout->addWidget(m_wide);
  // setParent() hides a widget, and a child added to a window already on screen starts hidden too,
  // so the container has to be shown explicitly.
  m_wide->show();
}

void ContactsView::setNarrow(bool narrow) {
  if (narrow == m_narrow) return;
  m_narrow = narrow;
  layOut();
  // The detail depends on the mode: the back button exists only in narrow mode, and the panes'
  // visibility is set in rebuildDetail(). The list's rows do not change, so they are not rebuilt.
  rebuildDetail();
}

// The snapshot is replaced first because both rebuilds read it. Pointers from selectedContact()
// point into the old one and must not be kept across this call.
void ContactsView::refresh() {
  m_snapshot = m_source();
  // The cast holds because the constructor puts an AddFriendBar into m_addFriend and nothing here
  // replaces it.
  static_cast<AddFriendBar*>(m_addFriend)->setAvailable(static_cast<bool>(m_actions.openAddFriend));
  rebuildList();
  rebuildDetail();
}

void ContactsView::rebuildList() {
  const bool assistant = showsFileTransferAssistant(
      m_snapshot.hasIdentity, static_cast<bool>(m_actions.openFileTransferAssistant), m_query);
  m_model.setEntries(contactEntries(m_snapshot.contacts, m_query, assistant));
}

// Looks the selected id up afresh in the snapshot. If that contact has gone the answer is null,
// yet m_selected is kept, so the detail returns should a later snapshot contain the contact again.
const ContactSummary* ContactsView::selectedContact() const {
  if (!m_selected) return nullptr;
  for (const ContactSummary& contact : m_snapshot.contacts) {
    if (contact.userId == *m_selected) return &contact;
  }
  return nullptr;
}

// isHidden() reports whether the pane itself was hidden, not whether it is on screen, so these
// answers hold before the view is first shown. In the wide layout the detail pane also carries the
// placeholder, hence the extra test for a contact.
bool ContactsView::showsList() const { return !m_listPane->isHidden(); }
bool ContactsView::showsDetail() const { return !m_detailPane->isHidden() && selectedContact(); }

// Accessible names follow the state of a control. The star row is "设为星标朋友" or "取消星标" while
// enabled, but its label "星标朋友" while it has no action.
QAbstractButton* ContactsView::control(const QString& accessibleName) const {
  for (QWidget* root : {m_listPane, m_detailPane}) {
    for (auto* button : root->findChildren<QAbstractButton*>()) {
      if (button->accessibleName() == accessibleName && !button->isHidden()) return button;
    }
  }
  return nullptr;
}

void ContactsView::select(const std::optional<QString>& userId) {
  m_selected = userId;
  // The model has not changed, so the list would not repaint by itself; the highlight comes from
  // m_selected at paint time.
  m_list->viewport()->update();
  rebuildDetail();
}

void ContactsView::activate(const QModelIndex& index) {
  const ContactListEntry* entry = m_model.entryAt(index.row());
  if (!entry) return;
  if (entry->kind == ContactListEntry::Kind::assistant) {
    openAssistant();
  } else if (entry->kind == ContactListEntry::Kind::contact) {
    select(entry->contact->userId);
  }
}

void ContactsView::rebuildDetail() {
  // A click inside the old detail can lead here, as the back button does through select(), so the
  // sender may still be running. deleteLater() postpones its destruction until control is back in
  // the event loop; until then it is out of the layout and hidden.
  if (m_detail) {
    m_detailLayout->removeWidget(m_detail);
    m_detail->hide();
    m_detail->deleteLater();
  }
  const ContactSummary* contact = selectedContact();
  // Narrow mode shows one pane at a time, chosen by whether a contact is found. A selected contact
  // that vanishes from the snapshot thus brings the list back, while the wide layout keeps both
  // panes and shows the placeholder.
  if (m_narrow) {
    m_listPane->setVisible(!contact);
    m_detailPane->setVisible(contact != nullptr);
  } else {
    m_listPane->show();
    m_detailPane->show();
  }
  if (!contact) {
    m_detail = new EmptyPanePlaceholder(QStringLiteral("未选择联系人"), m_detailPane);
    m_detailLayout->addWidget(m_detail);
    m_detail->show();
    return;
  }
  // A copy, because `contact` points into the snapshot and the next refresh() replaces that. The
  // click handlers below capture the copy or its id and act on the contact as it was shown.
  const ContactSummary c = *contact;
  m_detail = new QWidget(m_detailPane);
  auto* outer = new QVBoxLayout(m_detail);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* headerRow = new QWidget(m_detail);
  auto* headerLayout = new QHBoxLayout(headerRow);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  if (m_narrow) {
    auto* back = new GlyphButton(AppIcon::chevronLeft, AppIconVariant::outline, 28, 16, 0.7,
                                 QStringLiteral("返回通讯录列表"), headerRow);
    connect(back, &QAbstractButton::clicked, this, [this] { select(std::nullopt); });
    headerLayout->addWidget(back);
  }
  headerLayout->addWidget(new PaneTitle(QStringLiteral("联系人信息"), headerRow), 1);
  outer->addWidget(new PaneHeader(headerRow, 16, std::nullopt, m_detail));
  auto* line = new QWidget(m_detail);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette linePalette = line->palette();
  linePalette.setColor(QPalette::Window, QColor::fromRgba(DSColors::of(palette()).rowSeparator()));
  line->setPalette(linePalette);
  outer->addWidget(line);

  auto* scroll = new QScrollArea(m_detail);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* page = new QWidget(scroll);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(16, 64, 16, 24);
  auto* column = new QWidget(page);
  // With the stretches on both sides this centres the column. It takes the space first, up to 312,
  // and the stretches share the rest: a page 600 wide has 568 inside its margins, so 128 is left
  // on each side. A page 300 wide gives the column all 268.
  column->setMaximumWidth(kColumnWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centring->addStretch();
  centring->addWidget(column, 100);
  centring->addStretch();
  auto* items = new QVBoxLayout(column);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(14);
  items->setAlignment(Qt::AlignTop);

  auto* identity = new QHBoxLayout;
  identity->setSpacing(14);
  identity->addWidget(new Avatar(c.displayName, c.userId, 60, false, 6,
                                 c.displayName + QStringLiteral("的头像"), column));
  auto* name = new ElidedText(c.displayName, 2, Qt::AlignLeft | Qt::AlignVCenter, column);
  QFont nameFont = name->font();
  nameFont.setPixelSize(21);
  nameFont.setWeight(QFont::DemiBold);
  name->setFont(nameFont);
  identity->addWidget(name, 1);
  items->addLayout(identity);

  auto* safety = new SafetyEntry(c, static_cast<bool>(m_actions.openSafetyNumber), column);
  connect(safety, &QAbstractButton::clicked, this, [this, c] {
    if (m_actions.openSafetyNumber) m_actions.openSafetyNumber(this, c.displayName, c.userId);
  });
  items->addWidget(safety);

  auto* note = new DetailRow(AppIcon::pencil, AppIconVariant::outline, std::nullopt,
                             QStringLiteral("设置备注"), QString(), QStringLiteral("设置备注"),
                             static_cast<bool>(m_actions.setContactNote), column);
  connect(note, &QAbstractButton::clicked, this, [this, c] { editNote(c); });
  items->addWidget(note);
  auto* star = new DetailRow(
      AppIcon::star, c.starred ? AppIconVariant::filled : AppIconVariant::outline,
      c.starred ? std::optional(QColor::fromRgba(kStar)) : std::nullopt, QStringLiteral("星标朋友"),
      c.starred ? QStringLiteral("已星标") : QStringLiteral("未星标"),
      c.starred ? QStringLiteral("取消星标") : QStringLiteral("设为星标朋友"),
      static_cast<bool>(m_actions.setContactStarred), column);
  connect(star, &QAbstractButton::clicked, this, [this, c] { toggleStar(c); });
  items->addWidget(star);

  auto* idRow = new QHBoxLayout;
  idRow->setSpacing(6);
  QLabel* idLabel = contactLabel(QStringLiteral("用户 ID ") + c.userId, 11, column, 0.6);
  idLabel->setFont(monospaceFont(11));
  idLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  idRow->addWidget(idLabel, 1);
  auto* copy = new GlyphButton(AppIcon::copy, AppIconVariant::outline, 24, 14, 0.6,
                               QStringLiteral("复制用户 ID"), column);
  // Copying needs no action from outside, so this button is always usable; only the confirmation
  // depends on showSuccess.
  connect(copy, &QAbstractButton::clicked, this, [this, id = c.userId] {
    QGuiApplication::clipboard()->setText(id);
    if (m_actions.showSuccess) m_actions.showSuccess(QStringLiteral("已复制"));
  });
  idRow->addWidget(copy);
  items->addLayout(idRow);

  auto* send = new PrimaryButton(QStringLiteral("发消息"), {}, column, 160);
  // Without the slot the button is left with the empty action it was built with.
  if (m_actions.openConversationWithPeer) {
    send->setAction([this, id = c.userId] { sendMessage(id); });
  }
  items->addWidget(send, 0, Qt::AlignHCenter);
  scroll->setWidget(page);
  outer->addWidget(scroll, 1);
  m_detailLayout->addWidget(m_detail);
  m_detail->show();
}

// The action answers with nothing on success and with a message on failure, which goes to the
// banner. The view can be destroyed during the wait, so `self` is tested before any member is read
// again; success then moves to the chats section.
QCoro::Task<> ContactsView::openAssistant() {
  if (!m_actions.openFileTransferAssistant) co_return;
  QPointer<ContactsView> self(this);
  const std::optional<QString> answer = co_await answerOf(m_actions.openFileTransferAssistant());
  if (!self) co_return;
  if (!answer) {
    if (m_actions.showChats) m_actions.showChats();
  } else if (m_actions.showBanner) {
    m_actions.showBanner(*answer);
  }
}

// Takes the contact by value so that it lives in the coroutine's frame; a reference could dangle
// once the click handler has returned.
QCoro::Task<> ContactsView::editNote(ContactSummary contact) {
  if (!m_actions.setContactNote) co_return;
  QPointer<ContactsView> self(this);
  const std::optional<QString> note = m_noteDialog(this, contact.displayName);
  // The dialog runs an event loop in which the view may go away, so `self` is tested here as well
  // as after the wait. Only nullopt stops the call: an empty note is passed on, as the dialog
  // offers a blank field for having no note.
  if (!self || !note) co_return;
  const std::optional<QString> answer =
      co_await answerOf(m_actions.setContactNote(contact.userId, *note));
  if (self && answer && m_actions.showBanner) m_actions.showBanner(*answer);
}

QCoro::Task<> ContactsView::toggleStar(ContactSummary contact) {
  if (!m_actions.setContactStarred) co_return;
  QPointer<ContactsView> self(this);
  const std::optional<QString> answer =
      co_await answerOf(m_actions.setContactStarred(contact.userId, !contact.starred));
  if (self && answer && m_actions.showBanner) m_actions.showBanner(*answer);
}

// Follows the same course as openAssistant(), with the user id held by value across the wait. A
// failure leaves the user on this screen with the message in the banner.
QCoro::Task<> ContactsView::sendMessage(QString userId) {
  if (!m_actions.openConversationWithPeer) co_return;
  QPointer<ContactsView> self(this);
  const std::optional<QString> answer =
      co_await answerOf(m_actions.openConversationWithPeer(userId));
  if (!self) co_return;
  if (!answer) {
    if (m_actions.showChats) m_actions.showChats();
  } else if (m_actions.showBanner) {
    m_actions.showBanner(*answer);
  }
}

}  // namespace norvalet::ui
