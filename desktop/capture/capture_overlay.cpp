/*
 * Shows the frozen grab across the virtual desktop and turns mouse, keys and toolbar clicks into
 * calls on the shared model. Pointer positions are multiplied by the grab's ratio into canvas
 * pixels before the model sees them, and the toolbar's layout divides by it again. The requests
 * the model answers go through run, which either ends the job or calls sync to bring note field,
 * toolbar and picture in line with the model. However the job ends, finish emits the signal once.
 */
#include "desktop/capture/capture_overlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "desktop/capture/annotation_painter.h"
#include "desktop/capture/editor_button.h"
#include "desktop/capture/editor_output.h"
#include "desktop/capture/image_editor_window.h"
#include "ui/design/accessible_role.h"

namespace norvalet::desktop {

namespace {

constexpr int kToolbarHeight = 116;

// Unlike std::clamp, this is defined when low exceeds high, and low wins: on a monitor 300 wide
// the bar of 304 gives low 8 and high -12, so it starts at 8.
int keepBetween(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// Twelve buttons, 16 of padding and a margin of 8 on both sides make 12 * m + 32. A monitor 416
// wide gives 32; from 464 up the cap of 36 holds, and below 320 the minimum makes the bar wider
// than its room.
int buttonSizeFor(const QRect& monitor) { return std::clamp((monitor.width() - 32) / 12, 24, 36); }

// The screen under a logical point, else the nearest one.
QScreen* screenNear(QPoint point) {
  if (QScreen* at = QGuiApplication::screenAt(point)) return at;
  QScreen* best = QGuiApplication::primaryScreen();
  qint64 bestDistance = -1;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    // Zero when the point lies within the screen's span on this axis, else the gap to the nearer
    // edge.
    const qint64 dx = std::max({g.left() - point.x(), 0, point.x() - g.right()});
    const qint64 dy = std::max({g.top() - point.y(), 0, point.y() - g.bottom()});
    const qint64 distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) {
      best = screen;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

// The region is rounded outwards so that the bar keeps clear of partly covered pixels. Below it
// the bar needs 12 + 116 = 128 and a margin of 8: on a monitor 1080 high a bottom of 944 still
// fits, 945 sends the bar above. With no room there either, it is pushed back on screen and
// overlaps the region.
QRect captureToolbarRect(const QRectF& region, const QRect& monitor) {
  const int m = buttonSizeFor(monitor);
  const int width = 12 * m + 16;
  const int monitorRight = monitor.x() + monitor.width();
  const int monitorBottom = monitor.y() + monitor.height();
  const int left = int(std::floor(region.left()));
  const int top = int(std::floor(region.top()));
  const int bottom = int(std::ceil(region.bottom()));
  const int x = keepBetween(left, monitor.x() + 8, monitorRight - width - 8);
  int y = bottom + 12;
  if (bottom + 128 > monitorBottom - 8) y = top - 128;
  y = keepBetween(y, monitor.y() + 8, monitorBottom - 124);
  return {x, y, width, kToolbarHeight};
}

// Button 17 sits left of 16 in the second row. The third row keeps a fixed width of 28 and ends at
// 276, so it fits even the narrowest bar of 304. An index above 26 gives an empty rectangle.
QRect captureToolbarButtonRect(int index, int m) {
  if (index < 12) return {8 + m * index, 6, m, 30};
  switch (index) {
    case 12:
      return {8, 44, m, 30};
    case 13:
      return {8 + m, 44, m, 30};
    case 14:
      return {8 + 2 * m, 44, m, 30};
    case 15:
      return {8 + 9 * m, 44, m, 30};
    case 17:
      return {8 + 10 * m, 44, m, 30};
    case 16:
      return {8 + 11 * m, 44, m, 30};
    default:
      break;
  }
  if (index >= 18 && index <= 23) return {8 + 28 * (index - 18), 82, 28, 30};
  if (index >= 24 && index <= 26) return {192 + 28 * (index - 24), 82, 28, 30};
  return {};
}

QString captureHint(const QRectF& shown) {
  if (shown.width() <= 0) return QStringLiteral("拖动选择区域，单击选择窗口 · Esc 取消");
  return QStringLiteral("%1 × %2 px  ·  Shift 约束  ·  Enter 完成  ·  Esc 取消")
      .arg(qint64(shown.width()))
      .arg(qint64(shown.height()));
}

// The model, clipboard and dialogs are held by reference and must outlive the overlay.
CaptureOverlay::CaptureOverlay(ImageEditorModel& model, ScreenGrab grab,
                               const std::vector<QRect>& windows, bool dark, QClipboard& clipboard,
                               EditorDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint),
      m_model(model),
      m_grab(std::move(grab)),
      m_dark(dark),
      m_clipboard(clipboard),
      m_dialogs(dialogs) {
  setWindowTitle(QStringLiteral("Norvalet 截图"));
  ui::setAccessibleRole(this, QAccessible::Window);
  setAccessibleName(QStringLiteral("Norvalet 截图"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves arrive only while a button is held, and no window could be highlighted
  // before the press.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  setGeometry(m_grab.virtualRect);
  // Captures nothing, so the model may still call it after the overlay is gone.
  m_model.measureText = [](const QString& text, qreal pixels) {
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(int(std::ceil(pixels)));
    return QFontMetricsF(font).size(0, text);
  };
  // The windows arrive in the X server's pixels; the canvas begins at the virtual origin.
  const QPointF origin = QPointF(m_grab.virtualRect.topLeft()) * m_grab.ratio;
  std::vector<QRectF> inCanvas;
  // With a ratio of 2 and a virtual left of -1920 the origin is -3840, so a window at -3840 lands
  // at canvas x 0.
  for (const QRect& w : windows) inCanvas.push_back(QRectF(w).translated(-origin));
  m_model.startCapture(QSizeF(m_grab.canvas.size()), std::move(inCanvas));
  buildToolbar();
  // Has to follow buildToolbar, as the layout uses the toolbar and its buttons unchecked.
  sync();
}

CaptureOverlay::~CaptureOverlay() { finish(std::nullopt); }

void CaptureOverlay::buildToolbar() {
  m_toolbar = new QWidget(this);
  ui::setAccessibleRole(m_toolbar, QAccessible::ToolBar);
  m_toolbar->setAccessibleName(QStringLiteral("截图工具栏"));
  m_toolbar->setAutoFillBackground(true);
  QPalette palette = m_toolbar->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(m_dark ? 0xFF3B3B3D : 0xFFE3E3E5));
  m_toolbar->setPalette(palette);
  m_toolbar->setCursor(Qt::ArrowCursor);
  // Created in index order, because a button's place in m_buttons is its index.
  for (int index = 0; index <= 26; ++index) {
    auto* button = new EditorButton(index, m_model, m_dark, false, 1, m_toolbar);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { runCommand(index); });
    m_buttons.push_back(button);
  }
  m_toolbar->hide();
}

QToolButton* CaptureOverlay::button(int index) const {
  return index >= 0 && size_t(index) < m_buttons.size() ? m_buttons[size_t(index)] : nullptr;
}

void CaptureOverlay::layoutToolbar() {
  const bool shown = m_model.regionExists() && !m_model.drawingRegion();
  if (!shown) {
    m_toolbar->hide();
    return;
  }
  const QRectF region(m_model.selection().topLeft() / m_grab.ratio,
                      m_model.selection().size() / m_grab.ratio);
  // screenNear wants desktop coordinates, so the overlay's origin is added here and taken off the
  // monitor again below.
  const QPoint centre = m_grab.virtualRect.topLeft() + region.center().toPoint();
  QScreen* screen = screenNear(centre);
  const QRect monitor =
      (screen ? screen->geometry() : m_grab.virtualRect).translated(-m_grab.virtualRect.topLeft());
  const QRect place = captureToolbarRect(region, monitor);
  if (m_toolbar->geometry() != place) m_toolbar->setGeometry(place);
  const int m = buttonSizeFor(monitor);
  for (int index = 0; index <= 26; ++index) {
    m_buttons[size_t(index)]->setGeometry(captureToolbarButtonRect(index, m));
    m_buttons[size_t(index)]->update();
  }
  m_buttons[12]->setEnabled(m_model.canUndo());
  m_buttons[13]->setEnabled(m_model.canRedo());
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, place.width(), place.height()), 8, 8);
  m_toolbar->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  m_toolbar->show();
  m_toolbar->raise();
}

// The canvas with its marks only. The dimming, frame and hint are painted into m_frame and so
// never reach the output.
const QImage& CaptureOverlay::composite() {
  return m_composite.get(m_grab.canvas, m_model.annotations(), m_model.dirty);
}

void CaptureOverlay::paintEvent(QPaintEvent*) {
  m_composite.drawInto(m_frame, m_grab.canvas, m_model.annotations());
  QImage& frame = m_frame;
  {
    QPainter p(&frame);
    const QRectF shown = m_model.regionExists() ? m_model.selection() : m_model.hover();
    QRegion dimmed(frame.rect());
    // The aligned rectangle rounds outwards, so edge pixels the region covers only in part stay
    // bright.
    if (shown.width() > 0) dimmed = dimmed.subtracted(QRegion(shown.toAlignedRect()));
    p.setClipRegion(dimmed);
    p.fillRect(frame.rect(), QColor::fromRgba(0x69000000));
    p.setClipping(false);
    if (shown.width() > 0) drawRegionFrame(p, shown);
    drawPickedOutline(p, m_model);
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(int(std::lround(16 * m_grab.ratio)));
    p.setFont(font);
    p.setPen(Qt::white);
    // Lengths of the hint are logical pixels, as the canvas is the screen's device pixels.
    const qreal r = m_grab.ratio;
    // The hint starts at the region's left, 26 above its top, but no nearer than 8 to the canvas
    // edges. At ratio 2 a top of 100 gives y 48; a top of 60 would give 8, under the limit of 16,
    // so 16 is used.
    const qreal x = shown.width() > 0 && shown.left() > 8 * r ? shown.left() : 8 * r;
    const qreal y =
        shown.width() > 0 && shown.top() - 26 * r > 8 * r ? shown.top() - 26 * r : 8 * r;
    p.drawText(QPointF(x, y + QFontMetricsF(font).ascent()), captureHint(shown));
  }
  // Set only after painting, since a painter on an image with a ratio would scale the canvas
  // coordinates used above.
  frame.setDevicePixelRatio(m_grab.ratio);
  paintOpaqueFrame(*this, frame);
}

void CaptureOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    run(m_model.rightPress());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  run(m_model.pointerDown(toCanvas(event->position())));
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (!m_model.dragging()) {
    // Repaints only when the hovered window changed, as each paint redraws the full frame.
    if (m_model.hoverAt(toCanvas(event->position()))) update();
    return;
  }
  m_model.pointerMove(toCanvas(event->position()), event->modifiers() & Qt::ShiftModifier);
  sync();
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_model.dragging()) return;
  m_model.pointerUp();
  // The hover is not followed during a drag, so when no region came of it the window under the
  // pointer is looked up again.
  if (!m_model.regionExists()) m_model.hoverAt(toCanvas(event->position()));
  sync();
}

void CaptureOverlay::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  run(m_model.key(event->key(), ctrl, shift));
}

bool CaptureOverlay::focusNextPrevChild(bool next) {
  QWidget* focused = focusWidget();
  // From the overlay, the note field or no focus at all, Tab and Shift+Tab both enter at the first
  // button; between buttons Qt's own order applies.
  if (m_toolbar->isVisible() && (focused == this || focused == m_note || !focused)) {
    m_buttons.front()->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

bool CaptureOverlay::eventFilter(QObject* watched, QEvent* event) {
  const std::optional<bool> taken = filterEditorKeys(
      watched, event, m_note, [this](int key) { run(m_model.key(key, false, false)); },
      [this](QKeyEvent* key) { keyPressEvent(key); });
  // An empty answer means the filter left the event alone, which differs from a contained false.
  return taken ? *taken : QWidget::eventFilter(watched, event);
}

void CaptureOverlay::closeEvent(QCloseEvent* event) {
  finish(std::nullopt);
  QWidget::closeEvent(event);
}

void CaptureOverlay::runCommand(int index) {
  // The model numbers toolbar commands from 100, so button 14 sends 114.
  const EditorRequest request = m_model.command(index + 100);
  if (request == EditorRequest::None) setFocus();
  run(request);
}

void CaptureOverlay::run(EditorRequest request) {
  switch (request) {
    case EditorRequest::Cancel:
      finish(std::nullopt);
      close();
      return;
    case EditorRequest::Copy:
    case EditorRequest::Save:
    case EditorRequest::Done: {
      const std::optional<QImage> image = renderOutput();
      // Rendering commits an open note, so the field and toolbar are brought up to date before the
      // image is delivered.
      sync();
      if (!image) break;
      const std::optional<std::optional<QByteArray>> answer =
          deliverEditorImage(this, *image, request, m_clipboard, m_dialogs);
      // No outer value keeps the overlay open for another try; an outer value holding nothing ends
      // the job without a PNG.
      if (!answer) break;
      // Must come before close, whose closeEvent would otherwise finish the job first with no
      // image.
      finish(*answer);
      close();
      return;
    }
    case EditorRequest::MoreTools:
    case EditorRequest::None:
      break;
  }
  if (!m_finished) sync();
}

void CaptureOverlay::sync() {
  if (syncNoteField(this, m_note, m_model, m_grab.ratio)) setFocus();
  layoutToolbar();
  update();
}

std::optional<QImage> CaptureOverlay::renderOutput() {
  // Turns text still in the note field into a mark before the composite is read; otherwise it
  // would be absent from the output.
  m_model.commitNote();
  return captureOutput(composite(), m_model.selection());
}

void CaptureOverlay::screensChanged() {
  finish(std::nullopt, QStringLiteral("显示器设置已变化，请重新截图。"));
  close();
}

void CaptureOverlay::finish(std::optional<QByteArray> png, QString error) {
  if (m_finished) return;
  // Set before the signal, so a receiver that closes or deletes the overlay comes back here
  // without a second answer.
  m_finished = true;
  emit finished(std::move(png), std::move(error));
}

}  // namespace norvalet::desktop
