// The "提醒" dialog of a message: the preset times, a custom date and time, and the error of a
// time that has passed. It completes with the time scheduled, or nothing when it was cancelled.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace norvalet::ui {

class ReminderScheduler;

// Asks for a date (from minDate to maxDate) and a time, starting at initial; nothing when the
// user cancelled either.
using ReminderTimePicker = std::function<QCoro::Task<std::optional<QDateTime>>(
    QWidget* parent, QDateTime initial, QDate minDate, QDate maxDate)>;

// The picker of the program: a calendar and a time field in one small dialog.
QCoro::Task<std::optional<QDateTime>> pickReminderTime(QWidget* parent, QDateTime initial,
                                                       QDate minDate, QDate maxDate);

// The preset row's subtitle ("Tue, Dec 15") and the custom row's ("Tuesday, December 15, 2026").
QString reminderShortDate(const QDateTime& time);
QString reminderLongDate(const QDateTime& time);

class MessageReminderDialog : public QDialog {
  Q_OBJECT

 public:
  MessageReminderDialog(QString conversationId, QString preview, ReminderScheduler& scheduler,
                        QString senderName, QWidget* parent = nullptr,
                        ReminderTimePicker picker = pickReminderTime);

  const QDateTime& customTime() const { return m_custom; }
  const std::optional<QDateTime>& scheduledAt() const { return m_scheduled; }
  QString errorText() const;
  // The rows in their order: the presets, then "自定义时间".
  QList<QAbstractButton*> rows() const;
  QAbstractButton* customRow() const { return m_customRow; }
  QAbstractButton* remindAtCustomButton() const { return m_remindAtCustom; }
  QAbstractButton* cancelButton() const { return m_cancel; }

  // Rebuilds the preset rows from the current time.
  void rebuild();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleAt(const QDateTime& at);
  QCoro::Task<> pickCustom();

  QString m_conversationId;
  QString m_preview;
  ReminderScheduler& m_scheduler;
  QString m_senderName;
  ReminderTimePicker m_picker;
  QDateTime m_custom;
  std::optional<QDateTime> m_scheduled;
  QVBoxLayout* m_presets;
  QAbstractButton* m_customRow;
  QAbstractButton* m_remindAtCustom;
  QAbstractButton* m_cancel;
  QLabel* m_error;
  bool m_picking = false;
};

// Shows the dialog; completes with the scheduled time, or nothing when it was dismissed.
QCoro::Task<std::optional<QDateTime>> showMessageReminderDialog(
    QWidget* parent, QString conversationId, QString preview, ReminderScheduler& scheduler,
    std::optional<QString> senderName, ReminderTimePicker picker = pickReminderTime);

}  // namespace norvalet::ui
