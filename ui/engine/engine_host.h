// What the desktop program hands the user interface when it runs one of its entry points: the
// channels of this root, the window it lives in, and the entry point's arguments.
#pragma once

#include <QObject>
#include <QStringList>

#include "ui/engine/engine_export.h"
#include "ui/engine/platform_channel.h"
#include "ui/engine/window_controller.h"

namespace norvalet::ui {

class NORVALET_ENGINE_EXPORT EngineHost : public QObject {
  Q_OBJECT

 public:
  EngineHost(ChannelHub* hub, WindowController* window, QStringList arguments,
             QObject* parent = nullptr);

  ChannelHub* hub() const { return m_hub; }
  WindowController* window() const { return m_window; }
  const QStringList& arguments() const { return m_arguments; }

  // The user interface reports its first completed layout pass; the host shows the window then.
  // Only the first report is passed on.
  void reportFirstFrame();
  bool firstFrameReported() const { return m_firstFrame; }

 signals:
  void firstFrame();

 private:
  ChannelHub* m_hub;
  WindowController* m_window;
  QStringList m_arguments;
  bool m_firstFrame = false;
};

// The C entry points of libnorvalet-app.so: `main` and `settingsWindowMain` take the host and
// answer 0 once the user interface is running (it keeps running on the event loop).
using EngineEntryPoint = int (*)(EngineHost* host);

}  // namespace norvalet::ui

// Defines the C entry point `symbol` ("main" or "settingsWindowMain") of libnorvalet-app.so as a
// call of fn(EngineHost*). The assembler name gives the plain C symbol without the compiler
// treating the function as a program's own main.
#define NORVALET_DEFINE_ENTRY_POINT(symbol, fn)                                              \
  extern "C" Q_DECL_EXPORT int norvaletEntryPoint_##symbol(::norvalet::ui::EngineHost* host) \
      __asm__(#symbol);                                                                      \
  extern "C" int norvaletEntryPoint_##symbol(::norvalet::ui::EngineHost* host) { return fn(host); }
