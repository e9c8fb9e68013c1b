// The view around the main window's content that turns the update controller's prompt requests
// into update dialogs, and shows a newly installed build's release notes once.
//
// Design note. Prompts: every request opens a dialog of its own while the gate stands. What's new:
// at most one pass at a time (showing). A pass first takes the stored record: none, or one of a
// newer build than this one, ends it and keeps the record; otherwise the record is cleared (and
// the save awaited) before anything shows, so it never shows twice. It shows only when the
// application is ready and the version gate allows it and the record is of this build; otherwise
// a record of this build is stored again for a later pass, an older one stays cleared. A pass
// runs after the current frame whenever readiness or availability changes; when either stops
// holding, an open card is removed. Every failure of a pass is swallowed.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include "ui/app/update_controller.h"
#include "ui/update/modal_layer.h"
#include "ui/update/update_dialog.h"
#include "ui/update/whats_new_dialog.h"

namespace norvalet::ui {

class WhatsNewAvailability;

struct UpdatePromptDeps {
  UpdateDialogDeps dialog;
  WhatsNewDeps whatsNew;
  // The debug switch, NORVALET_DEBUG_WHATS_NEW by default: "1" or "long" shows a sample first.
  std::function<QString()> debugSwitch;
};

// The debug switch's two samples: version "0.02.02", build 18.
PendingWhatsNew whatsNewSample(bool long_);

class UpdatePromptGate : public QWidget {
 public:
  UpdatePromptGate(UpdateController& controller, QWidget* child, bool ready,
                   UpdatePromptDeps deps = {}, QWidget* parent = nullptr);
  ~UpdatePromptGate() override;

  QWidget* child() const { return m_child; }
  void setReady(bool ready);
  bool ready() const { return m_ready; }
  ModalLayer* openWhatsNew() const { return m_whatsNew; }
  bool showingWhatsNew() const { return m_showing; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onPrompt(const RpcUpdateInfo& offer);
  void scheduleWhatsNew();
  QCoro::Task<> showWhatsNew();
  QCoro::Task<> showRelease(PendingWhatsNew record);
  bool available() const;

  UpdateController& m_controller;
  QWidget* m_child;
  bool m_ready;
  UpdatePromptDeps m_deps;
  QPointer<WhatsNewAvailability> m_availability;
  QMetaObject::Connection m_availabilityConnection;
  QPointer<ModalLayer> m_whatsNew;
  bool m_showing = false;
  bool m_debugShown = false;
  bool m_scheduled = false;
};

}  // namespace norvalet::ui
