// A window controller that records what the user interface asks of its window and keeps the
// resulting state; tests raise the window's own notices with the emit* helpers.
#pragma once

#include <QStringList>

#include "ui/engine/window_controller.h"

namespace norvalet::ui::testing {

// Stands in for a real window with plain fields: a request that changes state stores it and
// appends a line to the log, and the const queries read the same fields back. Nothing is drawn and
// no request raises a signal, so a test that wants the interface to hear of a change calls the
// matching emit helper itself. Where such a helper changes state, it does so before emitting, so a
// slot that asks isMaximized() gets the new answer. The emit helpers leave the log alone.
class FakeWindowController final : public WindowController {
  Q_OBJECT

 public:
  using WindowController::WindowController;

  // Each request as "name" or "name:argument", in order.
  QStringList log;
  QWidget* content = nullptr;
  bool frameless = false, visible = false, maximizedState = false, minimizedState = false;
  // No request turns fullScreen on; a test sets the field itself, and restoreNormal() clears it.
  bool fullScreen = false, alwaysOnTop = false, preventClose = false, destroyed = false;
  // A compositor that refuses always-on-top keeps the flag as it was.
  bool refuseAlwaysOnTop = false;
  QString title;
  QRect rect{10, 10, 1280, 720};
  QSize minimum;

  void setContent(QWidget* widget) override { content = widget; log << "setContent"; }
  void setFrameless(bool on) override { frameless = on; log << QString("setFrameless:%1").arg(on); }
  void setTitle(const QString& text) override { title = text; log << "setTitle:" + text; }
  void setSize(QSize size) override {
    rect.setSize(size);
    log << QString("setSize:%1x%2").arg(size.width()).arg(size.height());
  }
  // The minimum is only recorded: rect is not grown to it, and a later setSize() below it is taken
  // as given.
  void setMinimumSize(QSize size) override {
    minimum = size;
    log << QString("setMinimumSize:%1x%2").arg(size.width()).arg(size.height());
  }
  QRect bounds() const override { return rect; }
  void setPosition(QPoint topLeft) override {
    rect.moveTopLeft(topLeft);
    log << QString("setPosition:%1,%2").arg(topLeft.x()).arg(topLeft.y());
  }
  void center() override { log << "center"; }
  void show() override { visible = true; log << "show"; }
  void hide() override { visible = false; log << "hide"; }
  void focus() override { log << "focus"; }
  bool isVisible() const override { return visible; }
  void minimize() override { minimizedState = true; log << "minimize"; }
  void maximize() override { maximizedState = true; log << "maximize"; }
  void unmaximize() override { maximizedState = false; log << "unmaximize"; }
  bool isMaximized() const override { return maximizedState; }
  bool isMinimized() const override { return minimizedState; }
  bool isFullScreen() const override { return fullScreen; }
  void restoreNormal() override {
    maximizedState = minimizedState = fullScreen = false;
    log << "restoreNormal";
  }
  // A refused request is still logged: with refuseAlwaysOnTop set and the flag false,
  // setAlwaysOnTop(true) logs "setAlwaysOnTop:1" while isAlwaysOnTop() stays false.
  void setAlwaysOnTop(bool on) override {
    if (!refuseAlwaysOnTop) alwaysOnTop = on;
    log << QString("setAlwaysOnTop:%1").arg(on);
  }
  bool isAlwaysOnTop() const override { return alwaysOnTop; }
  void startDragging() override { log << "startDragging"; }
  void startResizing(Qt::Edges edges) override { log << QString("startResizing:%1").arg(int(edges)); }
  void setPreventClose(bool on) override { preventClose = on; log << QString("setPreventClose:%1").arg(on); }
  void destroy() override { destroyed = true; visible = false; log << "destroy"; }

  // Emits whatever preventClose holds, and changes no field: visible and destroyed stay as they
  // were unless a slot acts.
  void emitCloseRequested() { emit closeRequested(); }
  void emitMaximized() { maximizedState = true; emit maximized(); }
  void emitUnmaximized() { maximizedState = false; emit unmaximized(); }
  void emitFocused() { emit focused(); }
  void emitRestored() { minimizedState = false; emit restored(); }
};

}  // namespace norvalet::ui::testing
