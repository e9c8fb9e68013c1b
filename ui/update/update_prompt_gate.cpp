/*
 * Hosts the content widget, opens an update dialog for a prompt request and runs the pass that
 * shows a release's notes once. Readiness and availability changes both end in scheduleWhatsNew(),
 * which queues one zero-delay turn; that turn starts showWhatsNew() or closes the open card.
 * showWhatsNew() settles the stored record before showRelease() opens the card and waits for it to
 * close. The coroutines hold a QPointer to the gate, since it can be destroyed while they wait.
 */
#include "ui/update/update_prompt_gate.h"

#include <QResizeEvent>
#include <QTimer>

#include "ui/async/shared_future.h"
#include "ui/update/modal_layer.h"
#include "ui/update/whats_new_availability.h"

namespace norvalet::ui {

PendingWhatsNew whatsNewSample(bool long_) {
  PendingWhatsNew sample;
  sample.version = QStringLiteral("0.02.02");
  sample.build = 18;
  sample.notes = long_ ? QStringLiteral(
                             "会话列表滚动更顺滑；\n"
                             "图片消息支持左右切换浏览；\n"
                             "语音消息可以转成文字；\n"
                             "朋友圈支持选择可见范围；\n"
                             "收藏可以添加标签并按标签查找；\n"
                             "设置移到单独的窗口，改动即时生效；\n"
                             "存储空间页面可以清理未引用的附件；\n"
                             "修复了若干已知问题，提升了稳定性。")
                       : QStringLiteral(
                             "会话列表滚动更顺滑；\n"
                             "设置移到单独的窗口，改动即时生效；\n"
                             "修复了若干已知问题，提升了稳定性。");
  return sample;
}

UpdatePromptGate::UpdatePromptGate(UpdateController& controller, QWidget* child, bool ready,
                                   UpdatePromptDeps deps, QWidget* parent)
    : QWidget(parent),
      m_controller(controller),
      m_child(child),
      m_ready(ready),
      m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("update-prompt-gate"));
  if (!m_deps.debugSwitch) {
    m_deps.debugSwitch = [] { return qEnvironmentVariable("NORVALET_DEBUG_WHATS_NEW"); };
  }
  child->setParent(this);
  // Changing the parent hides a widget, so the child must be shown again.
  child->show();
  m_controller.start();
  connect(&m_controller, &UpdateController::promptRequested, this,
          [this](const RpcUpdateInfo& offer) { onPrompt(offer); });
  scheduleWhatsNew();
}

UpdatePromptGate::~UpdatePromptGate() { disconnect(m_availabilityConnection); }

void UpdatePromptGate::resizeEvent(QResizeEvent* event) {
  m_child->setGeometry(QRect(QPoint(), event->size()));
}

void UpdatePromptGate::onPrompt(const RpcUpdateInfo& offer) {
  showUpdateDialog(this, m_controller, offer, m_deps.dialog);
}

void UpdatePromptGate::setReady(bool ready) {
  if (m_ready == ready) return;
  m_ready = ready;
  scheduleWhatsNew();
}

// A destroyed availability object leaves the pointer null, which reads as available again.
bool UpdatePromptGate::available() const { return !m_availability || m_availability->value(); }

void UpdatePromptGate::scheduleWhatsNew() {
  // Calls in the same turn share one pass: a setReady() and a changed() together queue a single
  // timer.
  if (m_scheduled) return;
  m_scheduled = true;
  // After the current frame: the gate lies in its window by then, under the version gate.
  QTimer::singleShot(0, this, [this] {
    // Reset first, so a change arriving during the pass can queue another.
    m_scheduled = false;
    // The parent chain is searched again on later passes until a value is found.
    if (!m_availability) {
      if (WhatsNewAvailability* found = WhatsNewAvailability::of(this)) {
        m_availability = found;
        m_availabilityConnection =
            connect(found, &WhatsNewAvailability::changed, this, [this] { scheduleWhatsNew(); });
      }
    }
    if (m_ready && available()) {
      showWhatsNew();
    } else if (m_whatsNew && !m_whatsNew->isClosed()) {
      m_whatsNew->closeLayer();
    }
  });
}

QCoro::Task<> UpdatePromptGate::showWhatsNew() {
  if (m_showing) co_return;
  m_showing = true;
  QPointer<UpdatePromptGate> self(this);
  AppPreferences& preferences = m_controller.preferences();
  try {
    const QString debug = m_deps.debugSwitch();
    if ((debug == QLatin1String("1") || debug == QLatin1String("long")) && !m_debugShown) {
      m_debugShown = true;
      co_await showRelease(whatsNewSample(debug == QLatin1String("long")));
    } else if (const std::optional<PendingWhatsNew> record = preferences.values().pendingWhatsNew;
               record && record->build <= UpdateController::kCurrentBuild) {
      const std::optional<PendingWhatsNew> cleared;
      co_await preferences.storePendingWhatsNew(cleared);
      // With build 19 running, a record of 19 is shown, one of 18 stays cleared and one of 20
      // never gets here.
      const bool current = record->build == UpdateController::kCurrentBuild;
      // Saving took time: readiness may have changed or the gate may be gone, so both are checked
      // again.
      if (self && self->m_ready && self->available()) {
        if (current) co_await self->showRelease(*record);
      } else if (current) {
        // Works without the gate too, as it uses the local preferences and record.
        co_await preferences.storePendingWhatsNew(record);
      }
    }
  } catch (...) {
    // A pass that fails shows nothing; a failed clearing kept the record for the next one.
  }
  if (self) m_showing = false;
}

QCoro::Task<> UpdatePromptGate::showRelease(PendingWhatsNew record) {
  QPointer<UpdatePromptGate> self(this);
  ModalLayer* layer = showWhatsNewDialog(this, std::move(record), m_deps.whatsNew);
  m_whatsNew = layer;
  SharedPromise<> closed;
  connect(layer, &ModalLayer::closed, layer, [closed]() mutable { closed.complete(); });
  // Holds the pass, and with it m_showing, until the layer reports closed, whether by the user or
  // by the scheduled turn.
  co_await closed.future();
  if (self && self->m_whatsNew == layer) self->m_whatsNew = nullptr;
}

}  // namespace norvalet::ui
