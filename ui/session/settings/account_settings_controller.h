// The account settings of the signed-in session (download policy, moments reminders), kept in
// sync with the core. The session controller activates it after sign-in and deactivates it on
// sign-out, revocation and core restarts. Until its synchronisation is built it holds the
// defaults and asks the core nothing.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

namespace norvalet::ui {

class CoreLink;
class AppPreferences;

class AccountSettingsController : public QObject {
  Q_OBJECT

 public:
  AccountSettingsController(CoreLink& link, AppPreferences& preferences, QObject* parent = nullptr)
      : QObject(parent), m_link(link), m_preferences(preferences) {}

  bool active() const { return m_active; }
  bool loaded() const { return false; }
  bool saving() const { return false; }
  quint64 sessionGeneration() const { return m_sessionGeneration; }
  std::optional<QString> failure() const { return std::nullopt; }
  std::optional<QString> downloadFailure() const { return std::nullopt; }
  std::optional<bool> momentsReminders() const { return std::nullopt; }
  std::optional<bool> momentsOnlyDirectInteractions() const { return std::nullopt; }

  QCoro::Task<void> activate() {
    m_active = true;
    ++m_sessionGeneration;
    co_return;
  }
  void deactivate() {
    if (!m_active) return;
    m_active = false;
    ++m_sessionGeneration;
  }
  QCoro::Task<void> sync() { co_return; }
  QCoro::Task<void> updateReminder(std::optional<bool> enabled, std::optional<bool> onlyDirect) {
    Q_UNUSED(enabled);
    Q_UNUSED(onlyDirect);
    co_return;
  }
  QCoro::Task<void> configureDownloads() { co_return; }
  // The core's storage report and attachment clean-up; the core offers neither yet, so both
  // answer an empty report.
  QCoro::Task<QJsonObject> storageUsage() { co_return QJsonObject(); }
  QCoro::Task<QJsonObject> cleanAttachments() { co_return QJsonObject(); }

 Q_SIGNALS:
  void changed();

 public:
  void dispose() { deactivate(); }

 private:
  [[maybe_unused]] CoreLink& m_link;
  [[maybe_unused]] AppPreferences& m_preferences;
  bool m_active = false;
  quint64 m_sessionGeneration = 0;
};

}  // namespace norvalet::ui
