/*
 * Stores what the host hands over and passes on only the first frame report.
 */
#include "ui/engine/engine_host.h"

namespace norvalet::ui {

EngineHost::EngineHost(ChannelHub* hub, WindowController* window, QStringList arguments,
                       QObject* parent)
    : QObject(parent), m_hub(hub), m_window(window), m_arguments(std::move(arguments)) {}

void EngineHost::reportFirstFrame() {
  if (m_firstFrame) return;
  // Set before emitting, so a slot that reports again returns early.
  m_firstFrame = true;
  emit firstFrame();
}

}  // namespace norvalet::ui
