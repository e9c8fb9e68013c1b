/*
 * Lets the user choose when to be reminded of a message, from presets based on the current time or
 * through a picker, and hands the choice to a ReminderScheduler. A picked time is only stored, and
 * a separate button schedules it. Success records the time and accepts the dialog, while a refusal
 * shows the error and leaves it open. Both coroutine entry points open their dialog without
 * blocking and wait on a shared promise, which is completed when the dialog finishes or is
 * destroyed.
 */
#include "ui/chat/message_reminder_dialog.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "ui/async/shared_future.h"

#include "ui/chat/message_reminders.h"

namespace norvalet::ui {

namespace {

// The dialog fixes its width at 40 more than this, 420 in all, because its layout takes a margin
// of 20 on each side.
constexpr int kContentWidth = 380;

// One choice of the dialog: a title and the date under it.
class ReminderRow : public QAbstractButton {
 public:
  ReminderRow(const QString& title, const QString& subtitle, QWidget* parent)
      : QAbstractButton(parent), m_subtitle(subtitle) {
    // The base class keeps the title, and paintEvent reads it back through text(). The subtitle
    // has no such place and needs its own field.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setToolTip(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(52);
  }
  // The subtitle is held as painted text, accessible description and tooltip, so a change has to
  // go through here to keep the three alike.
  void setSubtitle(const QString& subtitle) {
    m_subtitle = subtitle;
    setAccessibleDescription(subtitle);
    setToolTip(subtitle);
    update();
  }
  QSize sizeHint() const override { return QSize(kContentWidth, 52); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
      QColor hover = palette().color(QPalette::WindowText);
      // Keyboard focus gets the stronger tint, also when the mouse is over the row.
      hover.setAlphaF(hasFocus() ? 0.10 : 0.06);
      painter.setPen(Qt::NoPen);
      painter.setBrush(hover);
      // The preset rows touch, so taking 2 pixels off top and bottom leaves a gap of 4 between
      // neighbouring highlights.
      painter.drawRoundedRect(rect().adjusted(0, 2, 0, -2), 6, 6);
    }
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    QFont subFont = font();
    subFont.setPixelSize(12);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(titleFont);
    // The title spans y 6 to 28 and the subtitle 28 to 46, which leaves 6 of the 52 below. Another
    // row height needs new rectangles.
    painter.drawText(QRect(12, 6, width() - 24, 22), Qt::AlignLeft | Qt::AlignVCenter, text());
    QColor sub = palette().color(QPalette::WindowText);
    sub.setAlphaF(0.55);
    painter.setPen(sub);
    painter.setFont(subFont);
    painter.drawText(QRect(12, 28, width() - 24, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     m_subtitle);
  }
  // paintEvent looks at underMouse(), so a change of hover needs a repaint to be seen.
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  QString m_subtitle;
};

}  // namespace

// The C locale gives English day and month names whatever the system language is.
QString reminderShortDate(const QDateTime& time) {
  return QLocale::c().toString(time.date(), QStringLiteral("ddd, MMM d"));
}

QString reminderLongDate(const QDateTime& time) {
  return QLocale::c().toString(time.date(), QStringLiteral("dddd, MMMM d, yyyy"));
}

QCoro::Task<std::optional<QDateTime>> pickReminderTime(QWidget* parent, QDateTime initial,
                                                       QDate minDate, QDate maxDate) {
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setWindowTitle(QStringLiteral("选择时间"));
  dialog->setAccessibleName(QStringLiteral("选择时间"));
  auto* column = new QVBoxLayout(dialog);
  auto* calendar = new QCalendarWidget(dialog);
  calendar->setAccessibleName(QStringLiteral("日期"));
  calendar->setMinimumDate(minDate);
  calendar->setMaximumDate(maxDate);
  calendar->setSelectedDate(initial.date());
  column->addWidget(calendar);
  // Seconds are dropped here and again when the result is read: an initial 14:35:42 accepted
  // unchanged comes back as 14:35:00.
  auto* time = new QTimeEdit(QTime(initial.time().hour(), initial.time().minute()), dialog);
  time->setDisplayFormat(QStringLiteral("HH:mm"));
  time->setAccessibleName(QStringLiteral("时间"));
  column->addWidget(time);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setAccessibleName(QStringLiteral("确定"));
  auto* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setAccessibleName(QStringLiteral("取消"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  column->addWidget(buttons);
  // Both handlers below hold this promise. After a normal close, finished completes it with the
  // choice and destroyed later completes it again with nothing, so the code relies on the first
  // completion counting.
  SharedPromise<std::optional<QDateTime>> closed;
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, calendar, time, initial, closed](int result) mutable {
                     std::optional<QDateTime> chosen;
                     if (result == QDialog::Accepted) {
                       const QTime t = time->time();
                       chosen = QDateTime(calendar->selectedDate(), QTime(t.hour(), t.minute()),
                                          initial.timeSpec());
                     }
                     closed.complete(chosen);
                     if (dialog) dialog->deleteLater();
                   });
  // Covers a dialog destroyed without being finished, such as one deleted with its parent: the
  // waiting coroutine then resumes with nothing.
  QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(std::nullopt); });
  dialog->open();
  co_return co_await closed.future();
}

// The scheduler is kept by reference and has to outlive the dialog. The custom time starts one
// hour after the scheduler's current time.
MessageReminderDialog::MessageReminderDialog(QString conversationId, QString preview,
                                             ReminderScheduler& scheduler, QString senderName,
                                             QWidget* parent, ReminderTimePicker picker)
    : QDialog(parent),
      m_conversationId(std::move(conversationId)),
      m_preview(std::move(preview)),
      m_scheduler(scheduler),
      m_senderName(std::move(senderName)),
      m_picker(std::move(picker)),
      m_custom(scheduler.now().addSecs(3600)) {
  setWindowTitle(QStringLiteral("提醒"));
  setAccessibleName(QStringLiteral("提醒"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(4);
  auto* title = new QLabel(QStringLiteral("提醒"), this);
  title->setTextFormat(Qt::PlainText);
  QFont titleFont = title->font();
  titleFont.setPixelSize(16);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  column->addWidget(title);
  m_presets = new QVBoxLayout;
  m_presets->setSpacing(0);
  column->addLayout(m_presets);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  column->addWidget(divider);
  m_customRow = new ReminderRow(QStringLiteral("自定义时间"), reminderLongDate(m_custom), this);
  column->addWidget(m_customRow);
  connect(m_customRow, &QAbstractButton::clicked, this, [this] { pickCustom(); });
  auto* remind = new QPushButton(QStringLiteral("在此时间提醒"), this);
  remind->setAccessibleName(QStringLiteral("在此时间提醒"));
  remind->setFlat(true);
  m_remindAtCustom = remind;
  auto* remindRow = new QHBoxLayout;
  remindRow->addWidget(remind);
  remindRow->addStretch(1);
  column->addLayout(remindRow);
  // Reads m_custom at the click, so it follows later picks, whereas a preset row captures its
  // time.
  connect(remind, &QAbstractButton::clicked, this, [this] { scheduleAt(m_custom); });
  m_error = new QLabel(this);
  m_error->setTextFormat(Qt::PlainText);
  m_error->setWordWrap(true);
  QPalette errorPalette = m_error->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(0xE5, 0x48, 0x4D));
  m_error->setPalette(errorPalette);
  m_error->hide();
  column->addWidget(m_error);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setAccessibleName(QStringLiteral("取消"));
  m_cancel = cancel;
  actions->addWidget(cancel);
  column->addLayout(actions);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  setFixedWidth(kContentWidth + 40);
  // Needs m_presets and m_customRow, so it comes after both are made.
  rebuild();
}

QString MessageReminderDialog::errorText() const {
  // isHidden() is about the label's own flag, so the error can be read even while the dialog isn't
  // on screen.
  return m_error->isHidden() ? QString() : m_error->text();
}

QList<QAbstractButton*> MessageReminderDialog::rows() const {
  QList<QAbstractButton*> rows;
  for (int i = 0; i < m_presets->count(); ++i) {
    if (auto* row = qobject_cast<QAbstractButton*>(m_presets->itemAt(i)->widget())) rows << row;
  }
  rows << m_customRow;
  return rows;
}

void MessageReminderDialog::rebuild() {
  // takeAt() hands over the layout item, which must be deleted here. The row itself belongs to the
  // dialog and goes later, from the event loop.
  while (QLayoutItem* item = m_presets->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  QWidget* previous = nullptr;
  for (const ReminderPreset& preset : reminderPresets(m_scheduler.now())) {
    auto* row = new ReminderRow(preset.caption, reminderShortDate(preset.time), this);
    // A click schedules the time worked out when the row was built: "30 分钟后" built at 14:00 and
    // clicked at 14:10 means 14:30.
    connect(row, &QAbstractButton::clicked, this, [this, at = preset.time] { scheduleAt(at); });
    m_presets->addWidget(row);
    if (previous) setTabOrder(previous, row);
    previous = row;
  }
  // The cast holds because the constructor stores a ReminderRow in m_customRow.
  static_cast<ReminderRow*>(m_customRow)->setSubtitle(reminderLongDate(m_custom));
}

void MessageReminderDialog::showEvent(QShowEvent* event) {
  // The dialog may be shown some time after it was built, so the presets are worked out again.
  rebuild();
  QDialog::showEvent(event);
}

void MessageReminderDialog::scheduleAt(const QDateTime& at) {
  // A preview "hi" without a known sender gives "发送者：未知发送人：hi".
  const QString body = QStringLiteral("发送者：") + m_senderName + QStringLiteral("：") + m_preview;
  const auto scheduled = m_scheduler.schedule(at, body, m_conversationId, QStringLiteral("消息提醒"));
  if (!scheduled) {
    m_error->setText(scheduled.error());
    m_error->show();
    return;
  }
  // Must be set before accept(), which emits finished, where scheduledAt() is read.
  m_scheduled = at;
  accept();
}

QCoro::Task<> MessageReminderDialog::pickCustom() {
  // Without a picker the row does nothing, and m_picking keeps a second click from opening another
  // picker.
  if (m_picking || !m_picker) co_return;
  m_picking = true;
  QPointer<MessageReminderDialog> self(this);
  // The last date is 1 January five years on: any day in 2026 gives 2031-01-01.
  const QDate today = m_scheduler.now().date();
  // Named first: g++ 12 destroys a temporary of a co_await operand twice.
  QCoro::Task<std::optional<QDateTime>> picking =
      m_picker(this, m_custom, today, QDate(today.year() + 5, 1, 1));
  const std::optional<QDateTime> chosen = co_await picking;
  // The dialog may be gone after the wait, so this test comes before any member is touched.
  if (!self) co_return;
  m_picking = false;
  // m_picking is already cleared, so the row works again after a cancel. A choice that arrives
  // once the dialog is closed is dropped.
  if (!chosen || !isVisible()) co_return;
  m_custom = *chosen;
  rebuild();
}

QCoro::Task<std::optional<QDateTime>> showMessageReminderDialog(
    QWidget* parent, QString conversationId, QString preview, ReminderScheduler& scheduler,
    std::optional<QString> senderName, ReminderTimePicker picker) {
  QPointer<MessageReminderDialog> dialog = new MessageReminderDialog(
      std::move(conversationId), std::move(preview), scheduler,
      senderName.value_or(QStringLiteral("未知发送人")), parent, std::move(picker));
  SharedPromise<std::optional<QDateTime>> closed;
  // finished also follows a cancel. Only scheduleAt() sets the scheduled time, so the result is
  // then empty.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, closed]() mutable {
    closed.complete(dialog ? dialog->scheduledAt() : std::nullopt);
    if (dialog) dialog->deleteLater();
  });
  // A parent that goes first takes the dialog with it: that counts as dismissed.
  QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(std::nullopt); });
  dialog->open();
  co_return co_await closed.future();
}

}  // namespace norvalet::ui
