// The view around the whole main window's content that enforces the server's release policy
// for this build: while the policy blocks it, an opaque update-required screen lies over
// everything (the content stays built beneath, hidden, so it takes no input, no focus and is
// not read out) and offers to install the required build at once.
//
// Design note. States: not yet checked (content usable, what's new unavailable), open (checked,
// not blocked), blocked. A successful check sets open or blocked from the policy; the server's
// "client.upgradeRequired" moves open to blocked at once and starts a check, whose outcome
// decides; a failed check leaves the state as it was (the gate fails open) and, when blocked,
// shows "暂时无法核验版本，请检查网络后重试。". Checks never overlap: a trigger during a check is
// dropped. Checks run on open, every 60 s, when the application becomes active again, when the
// core restarts, on the server's refusal and by "重新检查". An update from the blocked screen
// that is accepted ends the process for the core's helper.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "ui/app/update_controller.h"
#include "ui/async/scheduler.h"
#include "ui/update/dimmed_texts.h"
#include "ui/update/process_exit.h"

class QLabel;
class QScrollArea;

namespace norvalet::ui {

class DialogTextButton;
class PrimaryButton;
class ProgressRing;
class WhatsNewAvailability;

// The policy when "blocked" and "enabled" are booleans; else throws "Invalid release policy".
QJsonObject validatedReleasePolicy(const QJsonValue& answer);

struct VersionGateDeps {
  ProcessExit exit = applicationExit();
  Scheduler* scheduler = &QtScheduler::instance();
  Millis recheck{60'000};
};

class ClientVersionGate : public QWidget {
 public:
  ClientVersionGate(UpdateController& controller, QWidget* child, VersionGateDeps deps = {},
                    QWidget* parent = nullptr);
  ~ClientVersionGate() override;

  QWidget* child() const { return m_child; }
  QWidget* blockedScreen() const;
  WhatsNewAvailability* availability() const { return m_availability; }
  bool blocked() const { return m_blocked; }
  bool checked() const { return m_checked; }
  bool checking() const { return m_checking; }
  bool updating() const { return m_updating; }
  const std::optional<QString>& errorText() const { return m_error; }
  const std::optional<QJsonObject>& policy() const { return m_policy; }

  QCoro::Task<> check();
  void serverRejected();
  QCoro::Task<> update();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleTick();
  void rebuild();

  UpdateController& m_controller;
  QWidget* m_child;
  VersionGateDeps m_deps;
  WhatsNewAvailability* m_availability;
  QWidget* m_screen;
  QLabel* m_message;
  ProgressRing* m_ring;
  PrimaryButton* m_updateButton;
  DialogTextButton* m_recheck;
  ScheduledTimer m_timer;
  std::vector<QMetaObject::Connection> m_connections;
  bool m_blocked = false;
  bool m_checked = false;
  bool m_checking = false;
  bool m_updating = false;
  std::optional<QJsonObject> m_policy;
  std::optional<QString> m_error;
  DimmedTexts m_dimmed;
};

}  // namespace norvalet::ui
