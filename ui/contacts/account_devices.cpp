/*
 * Builds the device list, the typed-name prompt and the account view, and opens them in two
 * dialogs. The widgets reach the account through the functions in AccountDevicesPort; an unset
 * function turns into a note or a left-out button. The list and the view share one pattern: change
 * the state members, rebuild the widgets from them, await the port, check through a QPointer that
 * the widget still lives, then store the answer and rebuild. A state change without a rebuild
 * leaves the old picture on screen.
 */
#include "ui/contacts/account_devices.h"

#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/contacts/contact_controls.h"
#include "ui/design/painting.h"
#include "ui/design/theme_follow.h"
#include "ui/design/timestamps.h"
#include "ui/kit/elided_text.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kErrorColor = 0xFFD03A3A;

// Dims the label in place and hands the same pointer back, so a call can sit inside an addWidget
// argument.
QLabel* secondary(QLabel* label, qreal opacity = 0.6) {
  dimText(label, opacity);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  // A plain frame draws its line in the palette's WindowText color, the role passed to followInk
  // below.
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  followInk(line, QPalette::WindowText, inheritedText(0.08));
  return line;
}

QLabel* selectableMono(const QString& text, int size, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(monospaceFont(size));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Blocks in exec() until the box closes. Escape or the window's close button does not count as a
// click on the accept button, so both answer false.
bool askSignOut(QWidget* parent) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("退出登录"),
                  QStringLiteral("退出后本机将从账号中移除，重新使用需用已登录的设备扫码。\n"
                                 "本机的聊天记录会保留在这台电脑上，不会被删除。"),
                  QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  QPushButton* yes = box.addButton(QStringLiteral("退出登录"), QMessageBox::AcceptRole);
  box.exec();
  return box.clickedButton() == yes;
}

// The prompt closes nothing itself: its callback stores the answer and ends the dialog, which lets
// exec() return. Closing the window in another way leaves the answer at false. The callback may
// hold locals by reference because the prompt is a child of the dialog and dies with it here.
bool askDeregister(QWidget* parent, const QString& username) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("永久注销账号"));
  dialog.setModal(true);
  bool answer = false;
  auto* prompt = new DeregisterPrompt(
      username,
      [&](bool yes) {
        answer = yes;
        dialog.done(yes ? QDialog::Accepted : QDialog::Rejected);
      },
      &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(prompt);
  prompt->field()->setFocus(Qt::OtherFocusReason);
  dialog.exec();
  return answer;
}

}  // namespace

// Matches the whole text after lower-casing, without trimming: "MacOS" and "1" both give "Mac",
// while " windows" with its leading space gives the unknown title. A new spelling has to be added
// in platformIcon too, or title and icon disagree.
QString platformTitle(const QString& platform) {
  const QString key = platform.toLower();
  if (key == "1" || key == "macos" || key == "mac" || key == "darwin") return QStringLiteral("Mac");
  if (key == "2" || key == "ios" || key == "iphone") return QStringLiteral("iPhone");
  if (key == "3" || key == "windows" || key == "win") return QStringLiteral("电脑");
  return QStringLiteral("未知设备");
}

// Phones have no branch of their own: "2", "ios" and "iphone" end at the same generic icon as an
// unknown platform.
AppIcon platformIcon(const QString& platform) {
  const QString key = platform.toLower();
  if (key == "1" || key == "macos" || key == "mac" || key == "darwin") return AppIcon::mac;
  if (key == "3" || key == "windows" || key == "win") return AppIcon::window;
  return AppIcon::device;
}

// A name made of blanks counts as missing: platform "1" with the name "   " gives "Mac". The name
// " 书房 " on this computer gives "书房 · 本机".
QString deviceTitle(const DeviceSummary& device) {
  const QString name = device.name.value_or(QString()).trimmed();
  const QString title = name.isEmpty() ? platformTitle(device.platform) : name;
  return device.current ? title + QStringLiteral(" · 本机") : title;
}

// The order of the checks matters: an online device reads as online even if lastSeenAt is 0. For
// an offline one, a value below 1 means never seen; others are milliseconds since the epoch,
// turned into local time.
QString deviceSubtitle(const DeviceSummary& device, const std::optional<QDateTime>& now) {
  if (device.online) return QStringLiteral("在线");
  if (device.lastSeenAt < 1) return QStringLiteral("从未上线");
  return QStringLiteral("最后在线 ") +
         listTimestamp(QDateTime::fromMSecsSinceEpoch(device.lastSeenAt).toLocalTime(), now);
}

DeviceListSection::DeviceListSection(AccountDevicesPort port, QWidget* parent)
    : QWidget(parent), m_port(std::move(port)), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  if (m_port.watchDeviceNames) {
    m_unwatch = m_port.watchDeviceNames([this] { load(); });
  }
  // m_loading starts as true, so this first drawing shows the progress ring if the port can load.
  // load() then runs up to its first suspension inside the constructor.
  rebuild();
  load();
}

DeviceListSection::~DeviceListSection() {
  // The watcher's callback holds a bare this, so it must be stopped before the section is gone.
  if (m_unwatch) m_unwatch();
}

// Takes a number before waiting and applies the answer only if no later load has started. Say the
// creation load is 1 and two name changes start 2 and 3: if 3 answers first, 2 then finds m_loads
// at 3 and is dropped. m_loading is not set back to true, so a reload keeps the old rows visible
// until the new ones arrive.
QCoro::Task<> DeviceListSection::load() {
  const quint64 mine = ++m_loads;
  if (!m_port.loadDevices) {
    m_loading = false;
    rebuild();
    co_return;
  }
  QPointer<DeviceListSection> self(this);
  std::vector<DeviceSummary> devices;
  try {
    devices = co_await m_port.loadDevices();
  } catch (const std::exception&) {
    devices.clear();
  }
  // The pointer is tested first because m_loads belongs to the widget, which may have been deleted
  // during the wait.
  if (!self || m_loads != mine) co_return;
  m_devices = std::move(devices);
  m_loading = false;
  rebuild();
}

void DeviceListSection::signOut(const DeviceSummary& device) {
  // A request made while another is running is dropped, not queued.
  if (!m_port.signOutDevice || m_signingOut) return;
  runSignOut(device);
}

// The device is taken by value so that the coroutine frame keeps its own copy. A reference into
// m_devices would dangle once a reload replaces the list during the wait.
QCoro::Task<> DeviceListSection::runSignOut(DeviceSummary device) {
  QPointer<DeviceListSection> self(this);
  m_signingOut = device.deviceId;
  m_error.reset();
  rebuild();
  std::optional<QString> answer;
  try {
    answer = co_await m_port.signOutDevice(device.deviceId);
  } catch (const std::exception& error) {
    // Any text in the answer means failure, whether the port returned it or threw it; an empty
    // optional means success.
    answer = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  m_signingOut.reset();
  m_error = answer;
  rebuild();
  // Only success reloads. Until that answer arrives the signed-out device keeps its row, since
  // nothing is removed from m_devices here.
  if (!answer) co_await load();
}

void DeviceListSection::rebuild() {
  if (m_body) {
    m_layout->removeWidget(m_body);
    // Hiding takes the old body off the screen at once, while its deletion waits for the event
    // loop. A click on one of its buttons can lead here through signOut() and runSignOut(), and
    // deleting the button inside its own signal would crash.
    m_body->hide();
    m_body->deleteLater();
  }
  m_body = new QWidget(this);
  auto* column = new QVBoxLayout(m_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_layout->addWidget(m_body);
  // A child created under an already visible parent starts hidden, so the new body is shown
  // explicitly.
  m_body->show();
  const auto note = [&](const QString& text) {
    column->addWidget(secondary(contactLabel(text, 12, m_body)));
  };
  if (!m_port.loadDevices) {
    note(QStringLiteral("核心进程还没起来，暂时读不到设备列表。"));
    return;
  }
  if (m_loading) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new ProgressRing(14, 2, m_body));
    line->addWidget(secondary(contactLabel(QStringLiteral("正在读取…"), 12, m_body)), 1);
    column->addLayout(line);
    return;
  }
  if (m_devices.empty()) {
    // There is no return here, so an error from a sign-out can still appear below the note.
    note(QStringLiteral("还没有已登录的设备。"));
  }
  for (const DeviceSummary& device : m_devices) {
    auto* row = new QWidget(m_body);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(8);
    line->addWidget(new AppIconView(platformIcon(device.platform), AppIconVariant::outline, 15,
                                    std::nullopt, row),
                    0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new ElidedText(deviceTitle(device), 1, Qt::AlignLeft, row);
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    title->setFont(titleFont);
    texts->addWidget(title);
    texts->addWidget(secondary(contactLabel(deviceSubtitle(device), 11, row)));
    line->addLayout(texts, 1);
    if (!device.current && m_port.signOutDevice) {
      // An empty m_signingOut equals no ID, so the ring appears just in the row being signed out.
      // The other rows keep their buttons, and signOut() ignores their clicks meanwhile.
      if (m_signingOut == device.deviceId) {
        line->addWidget(new ProgressRing(14, 2, row));
      } else {
        auto* button = new DialogTextButton(
            QStringLiteral("退出登录"), [this, device] { signOut(device); }, row);
        // The visible label is the same in each row, so the accessible name adds the device title
        // to tell the buttons apart.
        button->setAccessibleName(QStringLiteral("退出登录 ") + deviceTitle(device));
        line->addWidget(button);
      }
    }
    column->addWidget(row);
  }
  if (m_error) {
    column->addSpacing(8);
    QLabel* error = errorLine(m_body);
    showErrorLine(error, m_error);
    column->addWidget(error);
  }
}

// Reports through onAnswer and leaves closing to the owner. The name check stands in two places:
// refresh enables the button, and the click handler compares again before it answers true.
DeregisterPrompt::DeregisterPrompt(QString username, std::function<void(bool)> onAnswer,
                                   QWidget* parent)
    : QWidget(parent), m_username(std::move(username)) {
  auto* column = new QVBoxLayout(this);
  column->addWidget(contactLabel(QStringLiteral("永久注销账号"), 15, this, 1, true));
  column->addWidget(contactLabel(
      QStringLiteral("这是本账号下最后一台设备，退出将永久注销账号，聊天身份无法恢复。"), 13,
      this));
  column->addSpacing(12);
  column->addWidget(contactLabel(
      QStringLiteral("请输入账号名“") + m_username + QStringLiteral("”以确认注销"), 13, this));
  column->addSpacing(8);
  m_field = new QLineEdit(this);
  m_field->setAccessibleName(QStringLiteral("账号名"));
  column->addWidget(m_field);
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  actions->addWidget(new DialogTextButton(
      QStringLiteral("取消"), [onAnswer] { onAnswer(false); }, this));
  m_confirm = new DialogTextButton(
      QStringLiteral("永久注销账号"),
      [this, onAnswer] {
        if (!m_username.isEmpty() && m_field->text() == m_username) onAnswer(true);
      },
      this, QColor::fromRgba(kErrorColor));
  actions->addWidget(m_confirm);
  column->addLayout(actions);
  const auto refresh = [this] {
    // Without the isEmpty() test, an empty user name would match the empty field and enable the
    // button right away.
    m_confirm->setEnabled(!m_username.isEmpty() && m_field->text() == m_username);
  };
  connect(m_field, &QLineEdit::textChanged, this, refresh);
  // textChanged has not fired yet, so the starting state is set by hand.
  refresh();
}

// Defined here because the conversion to QAbstractButton needs the full type, which the header
// only forward-declares.
QAbstractButton* DeregisterPrompt::confirmButton() const { return m_confirm; }

AccountDevicesView::AccountDevicesView(AccountDevicesPort port, std::function<void()> onClose,
                                       Confirmations confirmations, QWidget* parent)
    : QWidget(parent),
      m_port(std::move(port)),
      m_onClose(std::move(onClose)),
      m_confirm(std::move(confirmations)) {
  if (!m_confirm.signOut) m_confirm.signOut = askSignOut;
  if (!m_confirm.deregister) m_confirm.deregister = askDeregister;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(0);
  auto* head = new QHBoxLayout;
  head->addWidget(contactLabel(QStringLiteral("账号与设备"), 16, this, 1, true), 1);
  head->addWidget(new DialogTextButton(
      QStringLiteral("关闭"),
      [this] {
        if (m_onClose) m_onClose();
      },
      this));
  column->addLayout(head);
  const auto section = [&](const QString& title) {
    column->addWidget(contactLabel(title, 13, this, 1, true));
    column->addSpacing(8);
  };
  // Without an identity none of the sections is built, and m_signOutRow, m_errorLine and the
  // button pointers stay null. rebuildSignOutRow() relies on that null row to return early.
  if (const std::optional<Identity>& identity = m_port.identity) {
    column->addSpacing(18);
    section(QStringLiteral("我的用户 ID"));
    column->addWidget(selectableMono(identity->userId, 12, this));
    column->addSpacing(8);
    // The button gets no action of its own, because the handler connected below has to change the
    // text of the button itself.
    auto* copy = new DialogTextButton(QStringLiteral("复制用户 ID"), {}, this);
    m_copy = copy;
    connect(copy, &QPushButton::clicked, this, [this, copy, id = identity->userId] {
      QGuiApplication::clipboard()->setText(id);
      m_copied = true;
      copy->setText(QStringLiteral("已复制"));
      copy->setAccessibleName(QStringLiteral("已复制"));
    });
    column->addWidget(copy, 0, Qt::AlignLeft);
    column->addSpacing(10);
    column->addWidget(divider(this));
    column->addSpacing(18);
    section(QStringLiteral("我的设备"));
    m_devices = new DeviceListSection(m_port, this);
    column->addWidget(m_devices);
    column->addSpacing(18);
    column->addWidget(divider(this));
    column->addSpacing(18);
    section(QStringLiteral("我的安全码指纹"));
    if (identity->fingerprint) {
      column->addWidget(selectableMono(*identity->fingerprint, 11, this));
    } else {
      column->addWidget(secondary(contactLabel(QStringLiteral("还没算出来"), 11, this)));
    }
    column->addSpacing(18);
    column->addWidget(divider(this));
    column->addSpacing(14);
    m_signOutRow = new QWidget(this);
    m_signOutLayout = new QVBoxLayout(m_signOutRow);
    m_signOutLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_signOutRow);
    column->addSpacing(10);
    m_errorLine = errorLine(this);
    column->addWidget(m_errorLine);
    // Has to come after m_errorLine is set, since the rebuild ends by writing the error into it.
    rebuildSignOutRow();
  }
  column->addStretch();
}

void AccountDevicesView::rebuildSignOutRow() {
  if (!m_signOutRow) return;
  // takeAt() passes ownership of the layout item to this loop, and deleting the item does not
  // delete its widget. The widget goes through deleteLater() because the sign-out button's own
  // click can lead here.
  while (QLayoutItem* item = m_signOutLayout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // Cleared before the cases below, so signOutButton() is null while signing out or when the port
  // has no sign-out.
  m_signOutButton = nullptr;
  if (!m_port.signOut) {
    m_signOutLayout->addWidget(secondary(
        contactLabel(QStringLiteral("核心进程还没起来，暂时不能退出登录。"), 12, m_signOutRow)));
  } else if (m_signingOut) {
    auto* line = new QWidget(m_signOutRow);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ProgressRing(14, 2, line));
    row->addWidget(contactLabel(QStringLiteral("正在退出…"), 13, line), 1);
    m_signOutLayout->addWidget(line);
  } else {
    auto* button = new DialogTextButton(
        QStringLiteral("退出登录"), [this] { signOutAccount(); }, m_signOutRow,
        QColor::fromRgba(kErrorColor));
    m_signOutButton = button;
    m_signOutLayout->addWidget(button, 0, Qt::AlignLeft);
  }
  showErrorLine(m_errorLine, m_error);
}

// Runs one attempt, and at most calls itself again with confirmDeregister true after a lastDevice
// failure and an accepted prompt. That second pass skips the first confirmation and sends (true,
// true) to the port instead of (true, false).
QCoro::Task<> AccountDevicesView::signOutAccount(bool confirmDeregister) {
  if (m_signingOut || !m_port.signOut) co_return;
  QPointer<AccountDevicesView> self(this);
  const QString username = m_port.identity ? m_port.identity->username : QString();
  m_error.reset();
  rebuildSignOutRow();
  if (!confirmDeregister && !m_confirm.signOut(this)) co_return;
  // The confirmation may run its own event loop, in which this view can be deleted.
  if (!self) co_return;
  m_signingOut = true;
  rebuildSignOutRow();
  SignOutOutcome outcome;
  try {
    outcome = co_await m_port.signOut(true, confirmDeregister);
  } catch (const std::exception& error) {
    // A thrown error becomes an ordinary failure, so both kinds take the same path below.
    outcome.failure = SignOutFailureKind::other;
    outcome.message = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  if (outcome.failure) {
    // Must be reset before the nested call, which would otherwise return at its first guard. A
    // declined prompt leaves the view idle with no error text.
    m_signingOut = false;
    if (*outcome.failure == SignOutFailureKind::lastDevice) {
      rebuildSignOutRow();
      const bool yes = m_confirm.deregister(this, username);
      if (self && yes) co_await signOutAccount(true);
      co_return;
    }
    m_error = outcome.message;
    rebuildSignOutRow();
    co_return;
  }
  // Signed out: the state has left the account, so this dialog has nothing left to show.
  if (m_onClose) m_onClose();
}

void showDevicesDialog(QWidget* parent, AccountDevicesPort port) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 8);
  column->addWidget(contactLabel(QStringLiteral("已登录的设备"), 16, content, 1, true));
  column->addSpacing(16);
  column->addWidget(new DeviceListSection(std::move(port), content));
  ContactDialog dialog(QStringLiteral("已登录的设备"), 300, content, parent);
  // Added after the dialog is built because the handler refers to it. The reference holds because
  // exec() blocks until the dialog closes.
  column->addWidget(new DialogTextButton(
                        QStringLiteral("关闭"), [&dialog] { dialog.reject(); }, content),
                    0, Qt::AlignRight);
  dialog.exec();
}

void showAccountDevicesDialog(QWidget* parent, AccountDevicesPort port) {
  // Window-modal and without a loop of its own: the window keeps running while it is open.
  auto frame = std::make_shared<QPointer<ContactDialog>>();
  // The view needs its close callback before the dialog exists, so the callback shares a holder
  // that is filled in further down. The QPointer inside turns null once the dialog is deleted,
  // which makes a late call harmless.
  auto* view = new AccountDevicesView(std::move(port), [frame] {
    if (*frame) (*frame)->accept();
  });
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The keyboard starts at the dialog's first control, not on the frame that scrolls it.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(view);
  auto* dialog = new ContactDialog(QStringLiteral("账号与设备"), 390, scroll, parent);
  dialog->setMaximumHeight(500);
  *frame = dialog;
  // open() returns at once and no local owns the dialog, so it deletes itself when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

}  // namespace norvalet::ui
