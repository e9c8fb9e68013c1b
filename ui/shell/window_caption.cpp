/*
 * Draws the window's caption row and its base background, and turns clicks, drags and theme
 * changes into calls on the window controller or the backdrop channel. A button press goes through
 * WindowCaption::run to the caption controller, which acts on the window and then, except for
 * minimize and close, reads its flags back; the changed signal brings them to the buttons through
 * sync. WindowBackdrop works apart from this: it sends the theme's brightness over its channel and
 * paints its own background unless the answer or a notice reports a system backdrop.
 */
#include "ui/shell/window_caption.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/design/win_metrics.h"
#include "ui/engine/platform_channel.h"
#include "ui/engine/window_controller.h"

namespace norvalet::ui {
namespace {

// The empty stretch of the caption. A left press is only remembered; the window drag starts once
// the pointer has moved far enough, so a plain click moves nothing. A double click goes to the
// caption, where it shares the busy check with the buttons.
class DragArea : public QWidget {
 public:
  DragArea(WindowCaption* caption, WindowCaptionController* controller)
      : QWidget(caption), m_caption(caption), m_controller(controller) {
    setObjectName(QStringLiteral("window-drag-area"));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) m_pressed = event->position();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || !m_pressed) return;
    // The distance is the sum of both axes: a move by (1, 0) gives 1 and is ignored, while (1, 1)
    // gives 2 and starts the drag.
    if ((event->position() - *m_pressed).manhattanLength() < 2) return;
    // Cleared before the drag starts, so further moves with the button still held return above and
    // one press starts at most one drag.
    m_pressed.reset();
    m_controller->startDragging();
  }
  void mouseReleaseEvent(QMouseEvent*) override { m_pressed.reset(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Qt delivers this event in place of the second press, so m_pressed stays empty and the second
    // click cannot start a drag.
    if (event->button() == Qt::LeftButton) m_caption->toggleMaximized();
  }

 private:
  WindowCaption* m_caption;
  WindowCaptionController* m_controller;
  std::optional<QPointF> m_pressed;
};

// Draws in a 12 by 12 box whose origin the caller has already moved into place. Coordinates ending
// in .5 put a 1 wide stroke on whole pixels at normal scale: the minimize line at y = 6.5 covers 6
// to 7. Only the pin looks different when active.
void strokeGlyph(QPainter& painter, CaptionGlyph glyph, bool active, const QColor& color) {
  painter.setPen(QPen(color, 1.0));
  painter.setBrush(Qt::NoBrush);
  switch (glyph) {
    case CaptionGlyph::pin: {
      const QPointF outline[] = {{3.5, 1.5}, {8.5, 1.5}, {7.5, 3.5}, {7.5, 5.5},
                                 {9.5, 7.5}, {2.5, 7.5}, {4.5, 5.5}, {4.5, 3.5}};
      QPainterPath path;
      path.addPolygon(QPolygonF(QList<QPointF>(std::begin(outline), std::end(outline))));
      path.closeSubpath();
      if (active) painter.fillPath(path, color);
      painter.drawPath(path);
      painter.drawLine(QPointF(6.0, 7.5), QPointF(6.0, 11.5));
      break;
    }
    case CaptionGlyph::minimize:
      painter.drawLine(QPointF(1.0, 6.5), QPointF(11.0, 6.5));
      break;
    case CaptionGlyph::maximize:
      painter.drawRect(QRectF(QPointF(1.5, 1.5), QPointF(10.5, 10.5)));
      break;
    case CaptionGlyph::restore: {
      // The rear window is an open line of five points, showing just the part that the front
      // rectangle does not cover.
      const QPointF line[] = {{3.5, 3.5}, {3.5, 1.5}, {10.5, 1.5}, {10.5, 8.5}, {8.5, 8.5}};
      painter.drawPolyline(line, 5);
      painter.drawRect(QRectF(QPointF(1.5, 3.5), QPointF(8.5, 10.5)));
      break;
    }
    case CaptionGlyph::close:
      painter.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 10.5));
      painter.drawLine(QPointF(10.5, 1.5), QPointF(1.5, 10.5));
      break;
  }
}

}  // namespace

// If a refresh took generation 4 and a maximise notice then raised it to 5, the refresh's answers
// are dropped here. Both flags are stored before the signal, so listeners never see one new and
// one old value.
void WindowCaptionController::storeIfCurrent(int generation, bool alwaysOnTop, bool maximized) {
  if (m_disposed || generation != m_generation) return;
  m_alwaysOnTop = alwaysOnTop;
  m_maximized = maximized;
  emit changed();
}

void WindowCaptionController::setMaximized(bool value) {
  if (m_disposed) return;
  // A notice carries its own value, so nothing is read from the window; raising the generation
  // outdates a refresh that has not stored yet.
  ++m_generation;
  m_maximized = value;
  emit changed();
}

WindowManagerCaptionController::WindowManagerCaptionController(WindowController* window)
    : m_window(window) {}

QCoro::Task<> WindowManagerCaptionController::initialize() {
  // A second call returns here, which keeps the signals from being connected twice. Without a
  // window nothing is marked, so the flags keep their defaults.
  if (m_listening || !m_window) co_return;
  m_listening = true;
  connect(m_window, &WindowController::maximized, this, [this] { setMaximized(true); });
  connect(m_window, &WindowController::unmaximized, this, [this] { setMaximized(false); });
  // No signal for always on top is connected here, so gaining focus or being restored is used as
  // the moment to read both flags again.
  connect(m_window, &WindowController::focused, this, [this] { refresh(); });
  connect(m_window, &WindowController::restored, this, [this] { refresh(); });
  co_await refresh();
}

// There is no suspension between taking the generation and storing, so the flags are up to date as
// soon as the call returns. After dispose the store is ignored.
QCoro::Task<> WindowManagerCaptionController::refresh() {
  const int generation = nextGeneration();
  if (!m_window) co_return;
  storeIfCurrent(generation, m_window->isAlwaysOnTop(), m_window->isMaximized());
}

QCoro::Task<> WindowManagerCaptionController::minimize() {
  if (m_window) m_window->minimize();
  co_return;
}

QCoro::Task<> WindowManagerCaptionController::maximize() {
  if (m_window) m_window->maximize();
  // The flag comes from the window's own state after the call, not from the request, so a window
  // that did not maximise is not shown as maximised.
  co_await refresh();
}

QCoro::Task<> WindowManagerCaptionController::unmaximize() {
  if (m_window) m_window->unmaximize();
  co_await refresh();
}

// Goes through the anchor widget that WindowCaption sets, not through m_window, and does nothing
// while there is no anchor.
QCoro::Task<> WindowManagerCaptionController::close() {
  // An ordinary close of the window: the desktop program answers it (hide to the notification
  // area, or the application's own close handling while quitting).
  if (m_anchor && m_anchor->window()) m_anchor->window()->close();
  co_return;
}

QCoro::Task<> WindowManagerCaptionController::setAlwaysOnTop(bool value) {
  if (m_window) m_window->setAlwaysOnTop(value);
  co_await refresh();
}

void WindowManagerCaptionController::startDragging() {
  if (m_window) m_window->startDragging();
}

// The base call comes first and makes later stores no-ops. m_listening stays set, so a later
// initialize does not connect again.
void WindowManagerCaptionController::dispose() {
  WindowCaptionController::dispose();
  if (m_listening && m_window) disconnect(m_window, nullptr, this, nullptr);
}

CaptionButton::CaptionButton(const QString& label, CaptionGlyph glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph) {
  setFixedSize(44, 32);
  setFocusPolicy(Qt::StrongFocus);
  // Makes Qt repaint the button when the pointer enters or leaves, which paintEvent needs because
  // it picks the fill from underMouse.
  setAttribute(Qt::WA_Hover);
  setToolTip(label);
  setAccessibleName(label);
}

void CaptionButton::setGlyph(CaptionGlyph glyph, const QString& label) {
  if (glyph == m_glyph && label == accessibleName()) return;
  m_glyph = glyph;
  setToolTip(label);
  setAccessibleName(label);
  update();
}

void CaptionButton::setActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  // Must come before setChecked, which has no effect on a button that is not checkable. Glyphs
  // other than the pin therefore never become checked.
  setCheckable(m_glyph == CaptionGlyph::pin);
  setChecked(active);  // announced as selected or not
  update();
}

void CaptionButton::keyPressEvent(QKeyEvent* event) {
  // Return and Enter click at once on the key press; other keys, Space included, keep the base
  // class behaviour.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Keyboard focus highlights just like the pointer. A highlighted close button gets its own fill
  // and white ink, and an active pin keeps the neutral fill even without a highlight.
  const bool highlighted = underMouse() || hasFocus();
  const QColor onSurface = palette().color(QPalette::WindowText);
  QColor ink = onSurface;
  if (highlighted && m_glyph == CaptionGlyph::close) {
    painter.fillRect(rect(), QColor::fromRgba(0xFFC42B1C));
    ink = Qt::white;
  } else if (highlighted || m_active) {
    const bool dark = brightnessOf(palette()) == Brightness::dark;
    painter.fillRect(rect(), QColor::fromRgba(dark ? 0xFF3A3A3A : 0xFFE5E5E5));
  }
  // Centres the 12 by 12 glyph box: (44 - 12) / 2 = 16 and (32 - 12) / 2 = 10. Both are whole
  // numbers, so the strokes stay on the pixel grid.
  painter.translate((width() - 12) / 2.0, (height() - 12) / 2.0);
  strokeGlyph(painter, m_glyph, m_active, ink);
}

WindowCaption::WindowCaption(WindowCaptionController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
  // The caption becomes the owner. As a child object the controller is deleted only after the
  // destructor body has run, so it is still alive when dispose is called there.
  m_controller->setParent(this);
  m_controller->setAnchor(this);
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_dragArea = new DragArea(this, controller);
  // Only the drag area stretches: in a caption 919 wide the four buttons take 4 * 44 = 176 and it
  // gets the other 743.
  row->addWidget(m_dragArea, 1);
  m_pin = new CaptionButton(QStringLiteral("置顶"), CaptionGlyph::pin, this);
  m_minimize = new CaptionButton(QStringLiteral("最小化"), CaptionGlyph::minimize, this);
  m_maximize = new CaptionButton(QStringLiteral("最大化"), CaptionGlyph::maximize, this);
  m_close = new CaptionButton(QStringLiteral("关闭"), CaptionGlyph::close, this);
  for (CaptionButton* button : {m_pin, m_minimize, m_maximize, m_close}) row->addWidget(button);
  connect(m_pin, &QAbstractButton::clicked, this, [this] {
    run([this] { return m_controller->setAlwaysOnTop(!m_controller->alwaysOnTop()); });
  });
  connect(m_minimize, &QAbstractButton::clicked, this,
          [this] { run([this] { return m_controller->minimize(); }); });
  connect(m_maximize, &QAbstractButton::clicked, this, [this] { toggleMaximized(); });
  connect(m_close, &QAbstractButton::clicked, this,
          [this] { run([this] { return m_controller->close(); }); });
  connect(m_controller, &WindowCaptionController::changed, this, [this] { sync(); });
  // Comes after the changed connection so that the first refresh is seen. The sync that follows
  // also sets the buttons when initialize had no window to read.
  m_controller->initialize();
  sync();
}

WindowCaption::~WindowCaption() { m_controller->dispose(); }

// Shared by the maximise button and the double click. The flag is read only once the busy check
// has let the action through.
void WindowCaption::toggleMaximized() {
  run([this] {
    return m_controller->maximized() ? m_controller->unmaximize() : m_controller->maximize();
  });
}

void WindowCaption::run(std::function<QCoro::Task<>()> action) {
  if (m_busy) return;  // dropped, not queued
  runGuarded(std::move(action));
}

// The action is taken by value so that it lives in the coroutine's frame until the awaited task
// ends. The busy flag is set before the first suspension, so the next press already finds it.
QCoro::Task<> WindowCaption::runGuarded(std::function<QCoro::Task<>()> action) {
  m_busy = true;
  QPointer<WindowCaption> self(this);
  try {
    co_await action();
  } catch (const std::exception& e) {
    // Nothing is shown to the user; the failure only ends the action.
    qWarning("caption action failed: %s", e.what());
  }
  // The caption may have been destroyed during the await; the guard keeps the write off a dead
  // object.
  if (self) m_busy = false;
}

// Safe to run on each changed signal: setActive and setGlyph return early when nothing differs, so
// only a real change repaints.
void WindowCaption::sync() {
  m_pin->setActive(m_controller->alwaysOnTop());
  if (m_controller->maximized()) {
    m_maximize->setGlyph(CaptionGlyph::restore, QStringLiteral("还原"));
  } else {
    m_maximize->setGlyph(CaptionGlyph::maximize, QStringLiteral("最大化"));
  }
}

// The child must not be null, as it is used unchecked here and on resize, and it becomes owned by
// the backdrop. The channel may be null; the background is then simply painted.
WindowBackdrop::WindowBackdrop(PlatformChannel* backdropChannel, QWidget* child, QWidget* parent)
    : QWidget(parent), m_channel(backdropChannel), m_child(child) {
  setObjectName(QStringLiteral("window-backdrop"));
  m_child->setParent(this);
}

WindowBackdrop::~WindowBackdrop() {
  // Only a backdrop that installed the handler clears it, so one that was never shown leaves the
  // channel alone.
  if (m_installed && m_channel) m_channel->setHandler(ChannelSide::Interface, {});
}

void WindowBackdrop::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_installed && m_channel) {
    m_installed = true;
    // The channel holds the handler and may call it after this widget is gone, so it captures a
    // guarded pointer instead of this.
    QPointer<WindowBackdrop> self(this);
    m_channel->setHandler(ChannelSide::Interface,
                          [self](const ChannelCall& call, const ChannelResponder& responder) {
                            const std::optional<bool> value = call.arguments.asBool();
                            if (call.method != u"availabilityChanged" || !value)
                              return responder.notImplemented();
                            responder.success();
                            if (!self) return;
                            // If setTheme took generation 1, this makes it 2 and the reply to 1 is
                            // ignored when it arrives.
                            ++self->m_generation;
                            if (!self->isVisible()) return;
                            self->m_available = *value;
                            self->update();
                          });
  }
  // Palette changes are skipped while hidden, so showing the widget checks the brightness again.
  // Qt already reports it as visible at this point.
  themeMayHaveChanged();
}

void WindowBackdrop::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) themeMayHaveChanged();
}

void WindowBackdrop::themeMayHaveChanged() {
  if (!isVisible()) return;
  const Brightness brightness = brightnessOf(palette());
  // m_lastSent starts empty, which equals neither brightness, so the first check always sends. A
  // palette change from one dark theme to another sends nothing.
  if (m_lastSent == brightness) return;
  m_lastSent = brightness;
  if (m_channel) setTheme(brightness);
}

QCoro::Task<> WindowBackdrop::setTheme(Brightness brightness) {
  const int generation = ++m_generation;
  QPointer<WindowBackdrop> self(this);
  QPointer<PlatformChannel> channel = m_channel;
  const ChannelReply reply = co_await channel->call(ChannelSide::Interface, "setDarkMode",
                                                    ChannelValue(brightness == Brightness::dark));
  // A missing handler or a platform error means there is no system backdrop.
  const bool available = reply.isSuccess() && reply.value().asBool().value_or(false);
  // The guarded pointer is tested first because the other two checks read through it. A reply that
  // comes while hidden, or after a newer call or notice, changes nothing.
  if (!self || !self->isVisible() || self->m_generation != generation) co_return;
  self->m_available = available;
  self->update();
}

void WindowBackdrop::resizeEvent(QResizeEvent*) { m_child->setGeometry(rect()); }

void WindowBackdrop::paintEvent(QPaintEvent*) {
  if (m_available) return;  // the system material shows through
  QPainter(this).fillRect(rect(), QColor::fromRgba(WinColors::railOf(palette())));
}

}  // namespace norvalet::ui
