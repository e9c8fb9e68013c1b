// What the user interface may do with the window it runs in: the window-management services the
// caption, the panes and the entry point use. The desktop program implements it over its main
// window; tests use a recording fake.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include "ui/engine/engine_export.h"

class QWidget;

namespace norvalet::ui {

class NORVALET_ENGINE_EXPORT WindowController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The user interface's root widget becomes the window's one child content.
  virtual void setContent(QWidget* content) = 0;

  virtual void setFrameless(bool frameless) = 0;
  virtual void setTitle(const QString& title) = 0;
  // Sizes are logical pixels of the outer window.
  virtual void setSize(QSize size) = 0;
  virtual void setMinimumSize(QSize size) = 0;
  virtual QRect bounds() const = 0;
  // The outer window's top-left corner, in logical pixels of the desktop.
  virtual void setPosition(QPoint topLeft) = 0;
  virtual void center() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool isVisible() const = 0;

  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool isMaximized() const = 0;
  virtual bool isMinimized() const = 0;
  virtual bool isFullScreen() const = 0;
  // Leaves full-screen, maximised and minimised states.
  virtual void restoreNormal() = 0;

  // A compositor may refuse it; isAlwaysOnTop answers what the window has.
  virtual void setAlwaysOnTop(bool onTop) = 0;
  virtual bool isAlwaysOnTop() const = 0;

  // A move or resize that follows the pointer while the button is held.
  virtual void startDragging() = 0;
  virtual void startResizing(Qt::Edges edges) = 0;

  // While set, a close request is reported through closeRequested and the window stays.
  virtual void setPreventClose(bool prevent) = 0;
  // The real close: the window goes away whatever prevent-close says.
  virtual void destroy() = 0;

 signals:
  void closeRequested();
  void maximized();
  void unmaximized();
  void minimized();
  void restored();
  void focused();
  void blurred();
};

}  // namespace norvalet::ui
