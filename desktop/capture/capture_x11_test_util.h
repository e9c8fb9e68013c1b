// What the capture and editor tests on an X server share: answered dialogs, xdotool's hands, and
// a display of two screens with a window manager started before the application.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <cstring>

#include "desktop/capture/image_editor_window.h"
#include "desktop/capture/randr_monitors_test_util.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {

// Save is refused and an error fails the test.
class NoDialogs final : public EditorDialogs {
 public:
  QString chooseSavePath(QWidget*, const QString&) override { return {}; }
  void showError(QWidget*, const QString& text) override { ADD_FAILURE() << text.toStdString(); }
};

// Runs a tool to its end while our event loop keeps serving the X server; its output.
inline QByteArray runTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  EXPECT_TRUE(ui::testing::waitUntil([&] { return tool.state() == QProcess::NotRunning; }));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  ui::testing::settle();
  return tool.readAllStandardOutput();
}

inline void xdotool(const QStringList& arguments) { runTool(QStringLiteral("xdotool"), arguments); }

inline QStringList moveTo(QPoint global) {
  return {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())};
}
inline QStringList moveTo(QWidget* window, QPoint local) {
  return moveTo(window->mapToGlobal(local));
}

inline void clickAt(QWidget* window, QPoint local) {
  xdotool(moveTo(window, local) + QStringList{"click", "1"});
}

// A press, a move half way and the release.
inline void drag(QPoint from, QPoint to) {
  xdotool(moveTo(from) + QStringList{"mousedown", "1"});
  xdotool(moveTo((from + to) / 2));
  xdotool(moveTo(to) + QStringList{"mouseup", "1"});
}

// The display's screens first, then the window manager asked for (NORVALET_TEST_WINDOW_MANAGER),
// so that it starts with the screens it will manage. Before the application exists.
inline void prepareTwoScreenDisplay() {
  splitIntoTwoMonitors();
  const QByteArray manager = qgetenv("NORVALET_TEST_WINDOW_MANAGER");
  if (manager.isEmpty()) return;
  pid_t pid = 0;
  char* arguments[] = {const_cast<char*>(manager.constData()), const_cast<char*>("--sm-disable"),
                       nullptr};
  // It ends with the X server, when the display goes after the test.
  posix_spawnp(&pid, manager.constData(), nullptr, nullptr, arguments, environ);
}

// True once a window manager has announced itself on the root window.
inline bool windowManagerRuns() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char* name = "_NET_SUPPORTING_WM_CHECK";
  auto* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
  if (!atom) return false;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
  const bool runs = reply && xcb_get_property_value_length(reply) == 4;
  free(reply);
  free(atom);
  return runs;
}

}  // namespace norvalet::desktop
