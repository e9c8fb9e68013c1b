// The main window's own caption and its base background.
//
// Design note. The caption controller mirrors two window flags (always on top, maximised). Every
// refresh and every maximise or restore notice takes a new generation, and a refresh stores its
// answers only while its generation is still the latest and the controller is not disposed, so
// an older, slower refresh never overwrites newer state. The caption admits one action at a time
// (busy flag): a press while one is pending is dropped, not queued. The backdrop sends the
// theme's brightness over the window_backdrop channel once at start and again only when it
// changes; its own generation lets an "availabilityChanged" notice win over an answer still in
// flight.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

class PlatformChannel;
class WindowController;

class WindowCaptionController : public QObject {
  Q_OBJECT

 public:
  bool alwaysOnTop() const { return m_alwaysOnTop; }
  bool maximized() const { return m_maximized; }

  virtual QCoro::Task<> initialize() = 0;
  virtual QCoro::Task<> minimize() = 0;
  virtual QCoro::Task<> maximize() = 0;
  virtual QCoro::Task<> unmaximize() = 0;
  virtual QCoro::Task<> close() = 0;
  virtual QCoro::Task<> setAlwaysOnTop(bool value) = 0;
  virtual void startDragging() = 0;
  virtual void dispose() { m_disposed = true; }
  // The widget whose window a close request goes to.
  void setAnchor(QWidget* anchor) { m_anchor = anchor; }

 Q_SIGNALS:
  void changed();

 protected:
  // Stores a refresh's answers unless a newer refresh or notice came meanwhile.
  int nextGeneration() { return ++m_generation; }
  void storeIfCurrent(int generation, bool alwaysOnTop, bool maximized);
  void setMaximized(bool value);
  bool disposed() const { return m_disposed; }
  QPointer<QWidget> m_anchor;

 private:
  bool m_alwaysOnTop = false;
  bool m_maximized = false;
  bool m_disposed = false;
  int m_generation = 0;
};

// Over the desktop program's window. A close is a request: the desktop program decides whether
// it hides the window or lets the application's close handling run.
class WindowManagerCaptionController : public WindowCaptionController {
 public:
  explicit WindowManagerCaptionController(WindowController* window);

  QCoro::Task<> initialize() override;
  QCoro::Task<> minimize() override;
  QCoro::Task<> maximize() override;
  QCoro::Task<> unmaximize() override;
  QCoro::Task<> close() override;
  QCoro::Task<> setAlwaysOnTop(bool value) override;
  void startDragging() override;
  void dispose() override;

 private:
  QCoro::Task<> refresh();

  QPointer<WindowController> m_window;
  bool m_listening = false;
};

enum class CaptionGlyph { pin, minimize, maximize, restore, close };

class CaptionButton : public QAbstractButton {
 public:
  CaptionButton(const QString& label, CaptionGlyph glyph, QWidget* parent);
  void setGlyph(CaptionGlyph glyph, const QString& label);
  void setActive(bool active);
  CaptionGlyph glyph() const { return m_glyph; }
  bool active() const { return m_active; }
  QSize sizeHint() const override { return {44, 32}; }

 protected:
  // The checked state announces the selection; the owner sets it, a click does not.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CaptionGlyph m_glyph;
  bool m_active = false;
};

class WindowCaption : public QWidget {
 public:
  static constexpr int kHeight = 32;

  // The caption owns its controller; a window-backed one is made by the shell.
  explicit WindowCaption(WindowCaptionController* controller, QWidget* parent = nullptr);
  ~WindowCaption() override;

  bool busy() const { return m_busy; }
  CaptionButton* pinButton() const { return m_pin; }
  CaptionButton* maximizeButton() const { return m_maximize; }
  CaptionButton* minimizeButton() const { return m_minimize; }
  CaptionButton* closeButton() const { return m_close; }
  QWidget* dragArea() const { return m_dragArea; }

  void toggleMaximized();

 private:
  void run(std::function<QCoro::Task<>()> action);
  QCoro::Task<> runGuarded(std::function<QCoro::Task<>()> action);
  void sync();

  WindowCaptionController* m_controller;
  bool m_busy = false;
  QWidget* m_dragArea;
  CaptionButton* m_pin;
  CaptionButton* m_minimize;
  CaptionButton* m_maximize;
  CaptionButton* m_close;
};

// The window's base background: opaque railOf unless the system backdrop shows through.
class WindowBackdrop : public QWidget {
 public:
  WindowBackdrop(PlatformChannel* backdropChannel, QWidget* child, QWidget* parent = nullptr);
  ~WindowBackdrop() override;

  bool available() const { return m_available; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void themeMayHaveChanged();
  QCoro::Task<> setTheme(Brightness brightness);

  QPointer<PlatformChannel> m_channel;
  QWidget* m_child;
  bool m_available = false;
  bool m_installed = false;
  std::optional<Brightness> m_lastSent;
  int m_generation = 0;
};

}  // namespace norvalet::ui
