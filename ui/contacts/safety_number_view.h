// The dialog in which the user compares a contact's safety number and records the result: mark
// the contact verified, or acknowledge a changed identity.
//
// States: loading (spinner only, at open and after each successful action) -> shown (the number
// and its state, or an error) ; an action running (its button reads "正在提交…", no second one
// starts). Loads are numbered and only the latest one's answer is applied; nothing is applied
// after the view is gone.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/models.h"

class QVBoxLayout;

namespace norvalet::ui {

class PrimaryButton;

// The state's actions the view uses; an empty one is not available yet.
struct SafetyNumberActions {
  std::function<QCoro::Task<std::optional<SafetyNumber>>(const QString& userId)> safetyNumber;
  std::function<QCoro::Task<std::optional<QString>>(const QString& userId)> markContactVerified;
  std::function<QCoro::Task<std::optional<QString>>(const QString& userId)> ackIdentityChange;
};

// The digit groups of a number, three to a row.
std::vector<QStringList> safetyNumberRows(const QString& number);

class SafetyNumberView : public QWidget {
 public:
  static constexpr int kWidth = 460;
  static constexpr int kHeight = 480;

  SafetyNumberView(SafetyNumberActions actions, QString name, QString userId,
                   std::function<void()> onClose, QWidget* parent = nullptr);

  // Opens the view as a modal dialog and returns when it closes.
  static void showDialog(QWidget* parent, SafetyNumberActions actions, const QString& name,
                         const QString& userId);

  bool loading() const { return m_loading; }
  const std::optional<SafetyNumber>& number() const { return m_number; }
  const std::optional<QString>& error() const { return m_error; }
  // The primary button, none when the state offers none.
  PrimaryButton* primaryButton() const { return m_primary; }

 private:
  QCoro::Task<> load();
  QCoro::Task<> run(QString label,
                    std::function<QCoro::Task<std::optional<QString>>(const QString&)> action);
  void rebuild();
  QWidget* statusLine();
  QWidget* digitsPanel();
  QWidget* howTo();

  SafetyNumberActions m_actions;
  QString m_name;
  QString m_userId;
  std::function<void()> m_onClose;
  bool m_loading = true;
  std::optional<SafetyNumber> m_number;
  std::optional<QString> m_error;
  std::optional<QString> m_running;
  quint64 m_loads = 0;
  QVBoxLayout* m_layout;
  QWidget* m_body = nullptr;
  PrimaryButton* m_primary = nullptr;
};

}  // namespace norvalet::ui
