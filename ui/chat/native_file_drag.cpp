/*
 * Turns a long enough left-button move on a watched widget into a request for a native file drag,
 * and keeps one process-wide flag that tells whether such a drag is running or has just ended. The
 * event filter decides when to start; the coroutine raises the flag, sends the path and name over
 * the channel and waits. Its local guard object schedules the fall of the flag on leaving.
 */
#include "ui/chat/native_file_drag.h"

#include <QEvent>
#include <QFileInfo>
#include <QLineF>
#include <QMouseEvent>
#include <QWidget>

#include "ui/engine/platform_channel.h"

namespace norvalet::ui {
namespace {

bool g_dragging = false;
ScheduledTimer g_reset;
Scheduler* g_scheduler = nullptr;

Scheduler& scheduler() { return g_scheduler ? *g_scheduler : QtScheduler::instance(); }

// Every end of a drag, answered or failed, lets the flag fall after the delay.
struct ResetLater {
  // Cancelling first leaves a single pending reset, timed from the latest end.
  ~ResetLater() {
    g_reset.cancel();
    g_reset = scheduler().schedule(NativeFileDrag::kResetDelay, [] { g_dragging = false; });
  }
};

}  // namespace

bool NativeFileDrag::dragging() { return g_dragging; }

void NativeFileDrag::setSchedulerForTesting(Scheduler* scheduler) { g_scheduler = scheduler; }

QCoro::Task<void> NativeFileDrag::start(PlatformChannel* channel, QString path, QString name) {
  // A reset left over from the previous drag would otherwise clear the flag in the middle of this
  // one.
  g_reset.cancel();
  g_dragging = true;
  // Declared before the first exit, so a missing channel also lowers the flag through the timer.
  ResetLater reset;
  if (!channel) co_return;
  QPointer<PlatformChannel> held(channel);
  // The answer itself (whether a target took the file) changes nothing here; an error answer or
  // a program without the handler is a drag that did not happen.
  ChannelValue::Map arguments;
  arguments.emplace(QStringLiteral("path"), ChannelValue(path));
  arguments.emplace(QStringLiteral("name"), ChannelValue(name));
  co_await held->call(ChannelSide::Interface, QStringLiteral("start"),
                      ChannelValue(std::move(arguments)));
}

NativeFileDragSource* NativeFileDragSource::attach(QWidget* child,
                                                   const std::optional<QString>& path,
                                                   const QString& name, PlatformChannel* channel) {
  if (!child || !path || path->isEmpty()) return nullptr;
  // The child becomes the QObject parent and deletes the source with itself.
  return new NativeFileDragSource(child, *path, name, channel);
}

NativeFileDragSource::NativeFileDragSource(QWidget* child, QString path, QString name,
                                           PlatformChannel* channel)
    : QObject(child), m_path(std::move(path)), m_name(std::move(name)), m_channel(channel) {
  child->installEventFilter(this);
}

bool NativeFileDragSource::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      m_started = false;
      // Compares the whole set of held buttons: pressing another one while the left is down drops
      // the pending drag.
      if (mouse->buttons() == Qt::LeftButton) {
        m_press = mouse->globalPosition();
      } else {
        m_press.reset();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!m_press || m_started) break;
      // Screen positions keep the distance right even if the widget moves under the pointer. From
      // (100, 100), a move to (125, 125) is about 35.4 and waits; (120, 130) is about 36.06 and
      // starts.
      if (QLineF(*m_press, mouse->globalPosition()).length() < kDistance) break;
      // Set before the file check, so a missing file is looked for once per press and not at every
      // further move.
      m_started = true;
      m_press.reset();
      if (QFileInfo::exists(m_path)) {
        ++m_starts;
        NativeFileDrag::start(m_channel, m_path, m_name);
      }
      break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::UngrabMouse:
      m_press.reset();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace norvalet::ui
