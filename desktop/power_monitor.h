// The power_events channel: a "wake" notice to the user interface for every resume from sleep.
// The resume comes from logind's PrepareForSleep(false) on the system bus; without a system bus
// there are no wakes (one log line says so).
#pragma once

#include <QObject>

#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kPowerEventsChannel[] = "com.ostrand.norvalet/power_events";

class PowerMonitor : public QObject {
  Q_OBJECT

 public:
  // The channel gets no handler: the desktop program answers no call on it.
  explicit PowerMonitor(ui::PlatformChannel* channel, QObject* parent = nullptr);
  ~PowerMonitor() override;

  // Listens on the system bus; false (and one log line) when there is none.
  bool connectToLogind();
  // Drops the channel: no wake is sent after this.
  void detach();

 public slots:
  // logind's signal: true before sleeping, false after resuming.
  void onPrepareForSleep(bool sleeping);

 private:
  ui::PlatformChannel* m_channel;
};

}  // namespace norvalet::desktop
