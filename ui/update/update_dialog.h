// The update dialog: the offered release, then the download with its progress and the install,
// and at last the end of the process so that the core's helper can swap the program files.
//
// Design note. Phases: prompt (the offer) -> working (download or install running, or failed;
// "重试" stays here) -> restarting (the install was accepted; the process ends 600 ms later).
// Everything else it shows is read from the update controller at each rebuild, so two dialogs
// over one controller show the same state. The dialog never retries by itself. A mandatory
// release offers no way to close the dialog but its own buttons. Once restarting, the exit goes
// on even when the dialog is closed; a dialog closed while the install request runs ends nothing.
#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>

#include "ui/app/update_controller.h"
#include "ui/async/scheduler.h"
#include "ui/update/dimmed_texts.h"
#include "ui/update/process_exit.h"

class QLabel;
class QPushButton;

namespace norvalet::ui {

class DialogTextButton;
class ModalLayer;
class PrimaryButton;
class ProgressRing;

enum class UpdateDialogPhase { prompt, working, restarting };

struct UpdateDialogDeps {
  ProcessExit exit = applicationExit();
  Scheduler* scheduler = &QtScheduler::instance();
};

class UpdateDialog : public QWidget {
 public:
  static constexpr int kMaxWidth = 420;
  static constexpr Millis kRestartDelay{600};

  UpdateDialog(UpdateController& controller, RpcUpdateInfo offer, UpdateDialogDeps deps,
               QWidget* parent = nullptr);

  UpdateDialogPhase phase() const { return m_phase; }
  const RpcUpdateInfo& offer() const { return m_offer; }
  // Set by the layer that shows the dialog; the dialog's own buttons close through it.
  void setLayer(ModalLayer* layer);
  bool isOpen() const;
  QPushButton* primaryButton() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QCoro::Task<> startUpdate();
  QCoro::Task<> applyAndExit();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void postpone();
  void closeDialog();

  UpdateController& m_controller;
  RpcUpdateInfo m_offer;
  UpdateDialogDeps m_deps;
  UpdateDialogPhase m_phase = UpdateDialogPhase::prompt;
  ModalLayer* m_layer = nullptr;
  QLabel* m_title;
  QLabel* m_notes;
  QLabel* m_size;
  QLabel* m_mandatory;
  QLabel* m_progress;
  ProgressRing* m_ring;
  QLabel* m_error;
  DialogTextButton* m_later;
  DialogTextButton* m_cancel;
  PrimaryButton* m_primary;
  DimmedTexts m_dimmed;
};

// Opens the dialog over the window part that `from` lies in. Barrier clicks and Escape close it
// unless the release is mandatory.
ModalLayer* showUpdateDialog(QWidget* from, UpdateController& controller, RpcUpdateInfo offer,
                             UpdateDialogDeps deps = {});

}  // namespace norvalet::ui
