#include "ui/moments/moment_friends_dialog.h"

#include <QAbstractButton>
#include <QToolButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "ui/app/app_state.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/moments/moment_dialog.h"

namespace norvalet::ui {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 520;
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kLeftPane(0xF5, 0xF5, 0xF5);

QString nameOf(const ContactSummary& contact) {
  return contact.displayName.isEmpty() ? contact.userId : contact.displayName;
}

bool matches(const ContactSummary& contact, const QString& query) {
  return query.isEmpty() || contact.displayName.toLower().contains(query) ||
         contact.username.toLower().contains(query);
}

// A 16 px glyph as an icon for a button or a field.
QIcon glyphIcon(AppIcon icon, AppIconVariant variant, const QColor& colour, qreal ratio) {
  QPixmap glyph(QSize(16, 16) * ratio);
  glyph.setDevicePixelRatio(ratio);
  glyph.fill(Qt::transparent);
  QPainter painter(&glyph);
  painter.setRenderHint(QPainter::Antialiasing);
  paintAppIcon(painter, QRectF(0, 0, 16, 16), icon, variant, colour);
  return QIcon(glyph);
}

// A person: the 32 px avatar and the name on one line, cut with an ellipsis.
class Person : public QWidget {
 public:
  Person(AppState& state, const ContactSummary& contact, QWidget* parent)
      : QWidget(parent), m_name(nameOf(contact)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* avatar = new Avatar(m_name, contact.userId, 32, false, 4, std::nullopt, this);
    avatar->usePictures(&state.avatars());
    row->addWidget(avatar);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setMinimumWidth(0);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);
    for (QWidget* child : findChildren<QWidget*>()) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    m_label->setText(m_label->fontMetrics().elidedText(m_name, Qt::ElideRight,
                                                       std::max(0, m_label->width())));
  }

 private:
  QString m_name;
  QLabel* m_label;
};

// A contact of the left pane: its check mark and the person; a click ticks or unticks it.
class ContactRow : public QAbstractButton {
 public:
  ContactRow(AppState& state, const ContactSummary& contact, QWidget* parent)
      : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(nameOf(contact));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16 + 20 + 10, 0, 16, 0);
    row->addWidget(new Person(state, contact, this), 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) painter.fillRect(rect(), QColor(0, 0, 0, 12));
    const QRectF mark(16, (height() - 20) / 2.0, 20, 20);
    if (isChecked()) {
      paintAppIcon(painter, mark, AppIcon::checkCircle, AppIconVariant::filled,
                   QColor::fromRgba(kAccentColor));
    } else {
      paintAppIcon(painter, mark, AppIcon::circle, AppIconVariant::outline, kGrey);
    }
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 2));
      painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
  }
};

// A chosen friend of the right pane: the person and the small grey remove button.
class ChosenRow : public QWidget {
 public:
  ChosenRow(AppState& state, const ContactSummary& contact, std::function<void()> onRemove,
            QWidget* parent)
      : QWidget(parent) {
    setFixedHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 12, 0);
    row->addWidget(new Person(state, contact, this), 1);
    auto* remove = new QPushButton(this);
    const QString label = QStringLiteral("移除") + nameOf(contact);
    remove->setToolTip(label);
    remove->setAccessibleName(label);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFlat(true);
    remove->setFixedSize(24, 24);
    remove->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    remove->setIcon(glyphIcon(AppIcon::closeCircle, AppIconVariant::filled,
                              QColor(0xB2, 0xB2, 0xB2), devicePixelRatioF()));
    remove->setIconSize(QSize(16, 16));
    connect(remove, &QPushButton::clicked, this, std::move(onRemove));
    row->addWidget(remove);
  }
};

// A scrolling column of rows, filling what is left of its pane.
QVBoxLayout* addList(QVBoxLayout* pane, QWidget* parent, const QString& name, QWidget** box) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAccessibleName(name);
  setAccessibleRole(scroll, QAccessible::Grouping);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The pane's own ground shows through the list.
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("momentFriendsList"));
  list->setStyleSheet(QStringLiteral("#momentFriendsList{background:transparent;}"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addStretch(1);
  scroll->setWidget(list);
  pane->addWidget(scroll, 1);
  *box = list;
  return rows;
}

void clearRows(QVBoxLayout* rows) {
  while (rows->count() > 1) {
    QLayoutItem* item = rows->takeAt(0);
    if (QWidget* widget = item->widget()) {
      // Gone at once for every look-up by name, though deleted only once the event that
      // cleared it (a click on its own remove button, say) is over.
      widget->setObjectName(QString());
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

MomentFriendsDialog::MomentFriendsDialog(AppState& state, const QString& title,
                                         const QStringList& initial, QWidget* parent)
    : QDialog(parent), m_state(&state), m_selected(initial.begin(), initial.end()) {
  setWindowTitle(title);
  setAccessibleName(title);
  useMomentDialogLook(this, kWidth);
  setFixedHeight(kHeight);
  auto* halves = new QHBoxLayout(this);
  halves->setContentsMargins(0, 0, 0, 0);
  halves->setSpacing(0);

  auto* left = new QWidget(this);
  left->setObjectName(QStringLiteral("momentFriendsLeft"));
  left->setAttribute(Qt::WA_StyledBackground);
  left->setStyleSheet(
      QStringLiteral("#momentFriendsLeft{background:%1;}").arg(kLeftPane.name()));
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 16, 0, 0);
  leftColumn->setSpacing(10);
  auto* heading = new QLabel(QStringLiteral("选择朋友"), left);
  heading->setContentsMargins(16, 0, 16, 0);
  QFont headingFont = heading->font();
  headingFont.setPixelSize(16);
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  leftColumn->addWidget(heading);
  m_search = new QLineEdit(left);
  m_search->setPlaceholderText(QStringLiteral("搜索"));
  m_search->setAccessibleName(QStringLiteral("搜索"));
  m_search->addAction(glyphIcon(AppIcon::search, AppIconVariant::outline, kGrey, devicePixelRatioF()),
                      QLineEdit::LeadingPosition);
  // The glass only shows what the field is for: read with the field's own word.
  for (QToolButton* glass : m_search->findChildren<QToolButton*>()) {
    glass->setAccessibleName(QStringLiteral("搜索"));
  }
  m_search->setStyleSheet(QStringLiteral(
      "QLineEdit{background:white;border:1px solid #E0E0E0;border-radius:4px;padding:4px;}"));
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(16, 0, 16, 0);
  searchRow->addWidget(m_search);
  leftColumn->addLayout(searchRow);
  m_contacts = addList(leftColumn, left, QStringLiteral("选择朋友"), &m_contactsBox);
  halves->addWidget(left, 1);

  auto* right = new QWidget(this);
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 16, 0, 16);
  rightColumn->setSpacing(8);
  auto* titleLabel = new QLabel(title, right);
  titleLabel->setContentsMargins(16, 0, 16, 0);
  titleLabel->setFont(headingFont);
  rightColumn->addWidget(titleLabel);
  auto* caption = new QLabel(QStringLiteral("已选朋友"), right);
  caption->setContentsMargins(16, 0, 16, 0);
  caption->setStyleSheet(QStringLiteral("color:%1;").arg(kGrey.name()));
  rightColumn->addWidget(caption);
  m_chosen = addList(rightColumn, right, QStringLiteral("已选朋友"), &m_chosenBox);
  auto* foot = new QVBoxLayout;
  foot->setContentsMargins(16, 0, 16, 0);
  const auto [cancel, done] =
      addMomentDialogButtons(foot, right, QStringLiteral("取消"), QStringLiteral("完成"));
  rightColumn->addLayout(foot);
  m_done = done;
  halves->addWidget(right, 1);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_done, &QPushButton::clicked, this, [this] {
    if (!chosen().isEmpty()) accept();
  });
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_query = text.trimmed().toLower();
    filter();
  });
  // The picker follows the contact list.
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects.contains(AppAspect::contacts) || aspects.contains(AppAspect::all)) {
      rebuildContacts();
    }
  });
  rebuildContacts();
  m_search->setFocus();
}

QStringList MomentFriendsDialog::chosen() const {
  QStringList ids;
  if (!m_state) return ids;
  for (const auto& contact : *m_state->contacts().withoutSelf()) {
    if (m_selected.contains(contact->userId)) ids << contact->userId;
  }
  return ids;
}

void MomentFriendsDialog::rebuildContacts() {
  if (!m_state) return;
  QStringList ids;
  for (const auto& contact : *m_state->contacts().withoutSelf()) ids << contact->userId;
  if (ids != m_shownContacts) {
    m_shownContacts = ids;
    clearRows(m_contacts);
    int at = 0;
    for (const auto& contact : *m_state->contacts().withoutSelf()) {
      auto* row = new ContactRow(*m_state, *contact, m_contactsBox);
      row->setObjectName(QStringLiteral("momentFriend-") + contact->userId);
      row->setChecked(m_selected.contains(contact->userId));
      const QString id = contact->userId;
      connect(row, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
      m_contacts->insertWidget(at++, row);
    }
  }
  filter();
  rebuildChosen();
}

void MomentFriendsDialog::filter() {
  if (!m_state) return;
  for (const auto& contact : *m_state->contacts().withoutSelf()) {
    if (auto* row = m_contactsBox->findChild<QWidget*>(QStringLiteral("momentFriend-") +
                                                       contact->userId)) {
      row->setVisible(matches(*contact, m_query));
    }
  }
}

void MomentFriendsDialog::toggle(const QString& userId) {
  if (m_selected.contains(userId)) {
    m_selected.remove(userId);
  } else {
    m_selected.insert(userId);
  }
  if (auto* row = m_contactsBox->findChild<QAbstractButton*>(QStringLiteral("momentFriend-") +
                                                             userId)) {
    row->setChecked(m_selected.contains(userId));
  }
  rebuildChosen();
}

void MomentFriendsDialog::rebuildChosen() {
  if (!m_state) return;
  clearRows(m_chosen);
  int at = 0;
  for (const auto& contact : *m_state->contacts().withoutSelf()) {
    if (!m_selected.contains(contact->userId)) continue;
    const QString id = contact->userId;
    auto* row = new ChosenRow(*m_state, *contact, [this, id] { toggle(id); }, m_chosenBox);
    m_chosen->insertWidget(at++, row);
  }
  m_done->setEnabled(at > 0);
}

QCoro::Task<std::optional<QStringList>> pickMomentFriends(QWidget* parent, AppState& state,
                                                          QString title, QStringList initial) {
  auto* dialog = new MomentFriendsDialog(state, title, initial, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<MomentFriendsDialog> watched(dialog);
  const int code = co_await runMomentDialog(dialog);
  if (code != QDialog::Accepted || !watched) co_return std::nullopt;
  co_return watched->chosen();
}

}  // namespace norvalet::ui
