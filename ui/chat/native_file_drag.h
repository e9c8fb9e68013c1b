// Files dragged out of the message list: the bubble watches the pointer and, once it has moved
// far enough with the primary button held, asks the desktop program over the file-drag channel to
// run the drag of a copy of the file. While such a drag runs, and for 300 ms after the program has
// answered, `NativeFileDrag::dragging()` is true: the chat's own drop target then ignores what is
// dropped on it, so a file dragged out and let go over the chat is not attached again.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <optional>

#include "ui/async/scheduler.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

inline constexpr char kFileDragChannelName[] = "com.ostrand.norvalet/file_drag";

class NativeFileDrag {
 public:
  static constexpr Millis kResetDelay{300};

  static bool dragging();
  // Runs the drag and completes when the desktop program answers (when the drag has ended). A
  // platform error or a missing handler (or channel) is swallowed.
  static QCoro::Task<void> start(PlatformChannel* channel, QString path, QString name);
  // Tests drive the reset with their own scheduler; none restores the program's.
  static void setSchedulerForTesting(Scheduler* scheduler);
};

// Watches a bubble's presses and moves and starts at most one drag per primary press once the
// pointer has moved 36 logical pixels. It never takes the events: clicks and menus keep working.
class NativeFileDragSource : public QObject {
 public:
  static constexpr double kDistance = 36;

  // Without a path (the file is not downloaded) nothing is watched.
  static NativeFileDragSource* attach(QWidget* child, const std::optional<QString>& path,
                                      const QString& name, PlatformChannel* channel);

  const QString& path() const { return m_path; }
  const QString& name() const { return m_name; }
  // Drags started since the source was made (tests look).
  int started() const { return m_starts; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NativeFileDragSource(QWidget* child, QString path, QString name, PlatformChannel* channel);

  QString m_path;
  QString m_name;
  QPointer<PlatformChannel> m_channel;
  std::optional<QPointF> m_press;
  bool m_started = false;
  int m_starts = 0;
};

}  // namespace norvalet::ui
