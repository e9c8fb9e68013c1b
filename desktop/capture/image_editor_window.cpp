#include "desktop/capture/image_editor_window.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <cmath>

#include "desktop/capture/annotation_painter.h"
#include "desktop/capture/clipboard_transfer.h"
#include "desktop/capture/resize_edges.h"

namespace norvalet::desktop {

namespace {

int px(qreal length, qreal s) { return int(std::lround(length * s)); }

QColor argb(quint32 value) { return QColor::fromRgba(value); }

// One owner-drawn toolbar button: its surface, its highlight and its icon.
class EditorButton final : public QToolButton {
 public:
  EditorButton(int index, const ImageEditorModel& model, bool dark, bool panel, qreal s,
               QWidget* parent)
      : QToolButton(parent), m_index(index), m_model(model), m_dark(dark), m_panel(panel), m_s(s) {
    setText(editorButtonLabel(index));
    setToolTip(editorButtonLabel(index).toHtmlEscaped());
    setAccessibleName(editorButtonLabel(index));
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
  }
  int index() const { return m_index; }
  bool pinned = false;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void drawIcon(QPainter& p, const QColor& color) const;

  int m_index;
  const ImageEditorModel& m_model;
  bool m_dark;
  bool m_panel;
  qreal m_s;
};

void EditorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), argb(m_panel ? (m_dark ? 0xFF242424 : 0xFFF7F7F7)
                                  : (m_dark ? 0xFF3B3B3D : 0xFFE3E3E5)));
  QColor icon = !isEnabled() ? argb(m_dark ? 0xFF4B4B4B : 0xFFAAAEB4)
                             : argb(m_dark ? 0xFFD7D7D8 : 0xFF41464E);
  const QRectF inset = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (m_index < 12 && m_index == m_model.tool()) {
    p.setPen(Qt::NoPen);
    p.setBrush(argb(m_dark ? 0xFF16402C : 0xFFDDF4E9));
    p.drawRoundedRect(inset, 5, 5);
    icon = argb(m_dark ? 0xFF1ECD78 : 0xFF0A8F50);
  } else if (isEnabled() && (underMouse() || isDown())) {
    p.setPen(Qt::NoPen);
    p.setBrush(argb(m_dark ? 0xFF343436 : 0xFFE8EBEF));
    p.drawRoundedRect(inset, 5, 5);
  }
  if (m_index == 17) icon = argb(0xFFD44242);
  if (m_index == 16) {
    p.setPen(Qt::NoPen);
    p.setBrush(argb(m_dark ? 0xFF00A361 : 0xFF00C375));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(px(12, m_s));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("完成"));
  } else {
    drawIcon(p, icon);
  }
  if (hasFocus()) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(argb(0xFF0A9E56));
    p.setBrush(Qt::NoBrush);
    p.drawRect(1, 1, width() - 3, height() - 3);
  }
}

void EditorButton::drawIcon(QPainter& p, const QColor& color) const {
  const qreal unit = m_s;
  p.save();
  p.translate(width() / 2.0 - 10 * unit, height() / 2.0 - 10 * unit);
  p.scale(unit, unit);
  QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const auto ring = [&](QColor c, qreal width) {
    p.setPen(QPen(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 9, 9);
  };
  switch (m_index) {
    case 0:
      p.drawPolyline(QPolygonF({{6, 2}, {6, 14}, {18, 14}}));
      p.drawPolyline(QPolygonF({{2, 6}, {14, 6}, {14, 18}}));
      break;
    case 1:
      p.drawPolygon(QPolygonF({{5, 3}, {15, 11}, {10, 12}, {13, 17}, {11, 18}, {8, 13}, {5, 16}}));
      break;
    case 2:
      p.drawRect(QRectF(3, 5, 14, 10));
      break;
    case 3:
      p.drawEllipse(QRectF(3, 5, 14, 10));
      break;
    case 4:
      p.drawLine(QPointF(4, 16), QPointF(16, 4));
      break;
    case 5:
      p.drawLine(QPointF(4, 16), QPointF(16, 4));
      p.drawPolyline(QPolygonF({{9, 4}, {16, 4}, {16, 11}}));
      break;
    case 6:
      p.drawPolygon(QPolygonF({{4, 16}, {5, 12}, {14, 3}, {17, 6}, {8, 15}}));
      break;
    case 7:
      p.drawPolygon(QPolygonF({{4, 17}, {6, 12}, {13, 5}, {16, 8}, {9, 15}}));
      p.drawLine(QPointF(3, 18), QPointF(17, 18));
      break;
    case 8: {
      p.drawEllipse(QPointF(10, 10), 7, 7);
      p.drawPolyline(QPolygonF({{8.5, 8}, {10, 6.5}, {10, 13.5}}));
      break;
    }
    case 9:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          if ((row + col) % 2 == 0) p.drawRect(QRectF(2 + col * 6, 2 + row * 6, 4, 4));
        }
      }
      break;
    case 10:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRect(QRectF(3, 5, 14, 10));
      break;
    case 11:
      p.drawLine(QPointF(4, 4), QPointF(16, 4));
      p.drawLine(QPointF(10, 4), QPointF(10, 17));
      break;
    case 12:
    case 13: {
      if (m_index == 13) {
        p.translate(20, 0);
        p.scale(-1, 1);
      }
      QPainterPath tail(QPointF(5, 8));
      tail.cubicTo(QPointF(12, 8), QPointF(17, 10), QPointF(15, 16));
      p.drawPath(tail);
      p.drawPolyline(QPolygonF({{8, 4}, {4, 8}, {8, 12}}));
      break;
    }
    case 14:
      p.drawRect(QRectF(3, 3, 10, 10));
      p.drawRect(QRectF(7, 7, 10, 10));
      break;
    case 15:
      p.drawLine(QPointF(10, 2), QPointF(10, 12));
      p.drawPolyline(QPolygonF({{6, 8}, {10, 12}, {14, 8}}));
      p.drawPolyline(QPolygonF({{3, 13}, {3, 17}, {17, 17}, {17, 13}}));
      break;
    case 17:
      p.drawLine(QPointF(5, 5), QPointF(15, 15));
      p.drawLine(QPointF(15, 5), QPointF(5, 15));
      break;
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: {
      const quint32 value = kEditorColors[m_index - 18].argb;
      p.setPen(QPen(argb(m_dark ? 0xFF6E6E6E : 0xFF9BA0A6), 0.6));
      p.setBrush(argb(value));
      p.drawEllipse(QPointF(10, 10), 6, 6);
      if (m_model.color() == value) ring(argb(0xFF0A9E56), 1.6);
      break;
    }
    case 24:
    case 25:
    case 26: {
      static constexpr qreal kDots[] = {4, 6, 10};
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      const qreal d = kDots[m_index - 24];
      p.drawEllipse(QPointF(10, 10), d / 2, d / 2);
      if (m_model.width() == kEditorWidths[m_index - 24]) ring(argb(0xFF0A9E56), 1.4);
      break;
    }
    case editor_button::kMoreTools:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (qreal x : {4.0, 10.0, 16.0}) p.drawEllipse(QPointF(x, 10), 1.5, 1.5);
      break;
    case editor_button::kMinimize:
      p.drawLine(QPointF(5, 10), QPointF(15, 10));
      break;
    case editor_button::kMaximize:
      p.drawRect(QRectF(5, 5, 10, 10));
      break;
    case editor_button::kClose:
      p.drawLine(QPointF(5, 5), QPointF(15, 15));
      p.drawLine(QPointF(15, 5), QPointF(5, 15));
      break;
    case editor_button::kPin:
      p.drawLine(QPointF(10, 11), QPointF(10, 17));
      p.drawPolygon(QPolygonF({{7, 3}, {13, 3}, {12, 8}, {15, 11}, {5, 11}, {8, 8}}));
      if (pinned) ring(argb(0xFF00A361), 1.4);
      break;
    default:
      break;
  }
  p.restore();
}

QImage encodeTarget(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

QByteArray encodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "png").write(image)) return {};
  return bytes;
}

}  // namespace

QString DesktopEditorDialogs::chooseSavePath(QWidget* parent, const QString& suggestedName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("PNG Image (*.png)"));
  dialog.setDefaultSuffix(QStringLiteral("png"));
  dialog.selectFile(suggestedName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void DesktopEditorDialogs::showError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("截图"), text);
}

const std::vector<int>& editToolbarIndexes() {
  static const std::vector<int> kIndexes = {editor_button::kPin,
                                            2,
                                            3,
                                            5,
                                            6,
                                            9,
                                            11,
                                            0,
                                            12,
                                            15,
                                            editor_button::kMoreTools,
                                            16,
                                            editor_button::kMinimize,
                                            editor_button::kMaximize,
                                            editor_button::kClose};
  return kIndexes;
}

QString editorButtonLabel(int index) {
  static const char* const kLabels[] = {
      "裁剪",   "选择 V", "矩形 R",   "椭圆 O", "直线 L", "箭头 A", "画笔 P",
      "高亮 H", "序号 N", "马赛克 M", "遮挡 B", "文字 T", "撤销",   "重做",
      "复制",   "保存",   "完成",     "取消",   "红色",   "黄色",   "绿色",
      "蓝色",   "白色",   "黑色",     "细",     "中",     "粗",     "更多工具"};
  if (index >= 0 && index < int(std::size(kLabels))) return QString::fromUtf8(kLabels[index]);
  switch (index) {
    case editor_button::kMinimize:
      return QStringLiteral("最小化");
    case editor_button::kMaximize:
      return QStringLiteral("最大化");
    case editor_button::kClose:
      return QStringLiteral("关闭");
    case editor_button::kPin:
      return QStringLiteral("置顶");
    default:
      return {};
  }
}

QRect editToolbarButtonRect(int order, int clientWidth, qreal s) {
  const int index = editToolbarIndexes().at(size_t(order));
  if (index == editor_button::kPin) return {px(13, s), px(6, s), px(28, s), px(28, s)};
  if (index >= editor_button::kMinimize && index <= editor_button::kClose) {
    return {clientWidth - (editor_button::kPin - index) * px(44, s), 0, px(44, s), px(40, s)};
  }
  if (index == 16) return {clientWidth - px(216, s), px(8, s), px(52, s), px(24, s)};
  // The rest follow each other from 78 in steps of 37, after the pin.
  return {px(78, s) + (order - 1) * px(37, s), px(8, s), px(24, s), px(24, s)};
}

ImageEditorWindow::ImageEditorWindow(ImageEditorModel& model, QImage source, bool dark,
                                     QClipboard& clipboard, EditorDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_model(model),
      m_source(std::move(source)),
      m_dark(dark),
      m_clipboard(clipboard),
      m_dialogs(dialogs) {
  setWindowTitle(QStringLiteral("Norvalet 图片编辑"));
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  // Lengths are in logical pixels here: Qt scales them by the screen's ratio, so s stays 1.
  m_s = 1;
  m_model.measureText = [](const QString& text, qreal pixels) {
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(int(std::ceil(pixels)));
    return QFontMetricsF(font).size(0, text);
  };
  setMinimumSize(px(722, m_s), px(501, m_s));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  const QSize size(std::max(std::min(work.width() - px(32, m_s), px(1100, m_s)), px(722, m_s)),
                   std::max(std::min(work.height() - px(32, m_s), px(760, m_s)), px(501, m_s)));
  resize(size);
  move(work.center() - QPoint(size.width() / 2, size.height() / 2));
  buildToolbar();
  m_fit = fitImage(size, m_source.size(), m_s);
  m_model.startEdit(m_fit.imageRect, QSizeF(size));
  rebuildCanvas();
  relayout();
}

ImageEditorWindow::~ImageEditorWindow() { finish(std::nullopt); }

void ImageEditorWindow::buildToolbar() {
  m_toolbar = new QWidget(this);
  m_toolbar->setAccessibleName(QStringLiteral("图片编辑工具栏"));
  m_toolbar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_toolbar->setAutoFillBackground(true);
  QPalette palette = m_toolbar->palette();
  palette.setColor(QPalette::Window, argb(m_dark ? 0xFF3B3B3D : 0xFFE3E3E5));
  m_toolbar->setPalette(palette);
  m_toolbar->installEventFilter(this);
  for (int index : editToolbarIndexes()) {
    auto* button = new EditorButton(index, m_model, m_dark, false, m_s, m_toolbar);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { runCommand(index); });
    m_buttons.push_back(button);
  }
  m_panel = new QWidget(this);
  m_panel->setAccessibleName(QStringLiteral("颜色和线条粗细"));
  m_panel->setAutoFillBackground(true);
  palette.setColor(QPalette::Window, argb(m_dark ? 0xFF242424 : 0xFFF7F7F7));
  m_panel->setPalette(palette);
  for (int index = 18; index <= 26; ++index) {
    auto* button = new EditorButton(index, m_model, m_dark, true, m_s, m_panel);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { runCommand(index); });
    m_panelButtons.push_back(button);
  }
  m_panel->hide();
}

QToolButton* ImageEditorWindow::button(int index) const {
  for (QToolButton* b : m_buttons) {
    if (static_cast<EditorButton*>(b)->index() == index) return b;
  }
  for (QToolButton* b : m_panelButtons) {
    if (static_cast<EditorButton*>(b)->index() == index) return b;
  }
  return nullptr;
}

void ImageEditorWindow::relayout() {
  m_toolbar->setGeometry(0, 0, width(), px(40, m_s));
  m_panel->setGeometry(px(96, m_s), px(40, m_s), px(260, m_s), px(36, m_s));
  for (size_t i = 0; i < m_panelButtons.size(); ++i) {
    m_panelButtons[i]->setGeometry(px(4, m_s) + int(i) * px(28, m_s), px(3, m_s), px(28, m_s),
                                   px(30, m_s));
    m_panelButtons[i]->update();
  }
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    m_buttons[i]->setGeometry(editToolbarButtonRect(int(i), width(), m_s));
    m_buttons[i]->update();
  }
  button(12)->setEnabled(m_model.canUndo());
}

void ImageEditorWindow::rebuildCanvas() {
  m_canvas =
      QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_ARGB32_Premultiplied);
  m_canvas.fill(argb(m_dark ? 0xFF2F2F30 : 0xFFEEEEF0));
  QPainter p(&m_canvas);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(m_fit.imageRect, m_source);
  m_model.dirty = true;
}

const QImage& ImageEditorWindow::composite() {
  if (m_model.dirty || m_composite.isNull()) {
    m_composite = m_canvas.copy();
    for (const Annotation& mark : m_model.annotations()) drawAnnotation(m_composite, mark, 1);
    m_model.dirty = false;
  }
  return m_composite;
}

void ImageEditorWindow::paintEvent(QPaintEvent*) {
  QImage frame = composite().copy();
  {
    QPainter p(&frame);
    if (m_model.tool() == kToolRegion && !m_model.regionChosen()) {
      p.fillRect(m_fit.imageRect, QColor(0, 0, 0, 105));
    } else if (m_model.tool() == kToolRegion && m_model.regionExists()) {
      const QRectF s = m_model.selection();
      p.setPen(QPen(argb(0xFF1ECD78), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(s);
      p.setPen(Qt::NoPen);
      p.setBrush(argb(0xFF1ECD78));
      for (qreal x : {s.left(), s.center().x(), s.right()}) {
        for (qreal y : {s.top(), s.center().y(), s.bottom()}) {
          if (x == s.center().x() && y == s.center().y()) continue;
          p.drawRect(QRectF(x - 3, y - 3, 6, 6));
        }
      }
    }
    if (m_model.picked() >= 0) {
      p.setPen(QPen(Qt::white, 1, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(m_model.annotations()[size_t(m_model.picked())].bounds().adjusted(-4, -4, 4, 4));
    }
  }
  QPainter(this).drawImage(0, 0, frame);
}

void ImageEditorWindow::resizeEvent(QResizeEvent*) {
  if (windowState() & Qt::WindowMinimized) return;
  m_model.commitNote();
  sync();
  m_fit = fitImage(size(), m_source.size(), m_s);
  m_model.refit(m_fit.imageRect, QSizeF(size()));
  rebuildCanvas();
  relayout();
}

void ImageEditorWindow::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    run(m_model.rightPress());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const int border = (windowState() & Qt::WindowMaximized) ? 0 : px(6, m_s);
  const Qt::Edges edges = resizeEdgesAt(rect(), at, border);
  if (edges && windowHandle() && windowHandle()->startSystemResize(edges)) return;
  if (at.y() < px(40, m_s)) {
    if (windowHandle()) windowHandle()->startSystemMove();
    return;
  }
  m_panel->hide();
  setFocus();
  run(m_model.pointerDown(event->position()));
}

void ImageEditorWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!m_model.dragging()) return;
  m_model.pointerMove(event->position(), event->modifiers() & Qt::ShiftModifier);
  sync();
}

void ImageEditorWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_model.pointerUp();
  sync();
}

void ImageEditorWindow::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  run(m_model.key(event->key(), ctrl, shift));
}

bool ImageEditorWindow::focusNextPrevChild(bool next) {
  // Tab from the canvas or the note field goes into the toolbar; among buttons, the next one.
  QWidget* focused = focusWidget();
  if (focused == this || focused == m_note || !focused) {
    m_buttons.front()->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

bool ImageEditorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_note) {
      // During an input method's composition Enter and Escape belong to it.
      const bool composing = m_note->property("composing").toBool();
      if (!composing && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                         key->key() == Qt::Key_Escape)) {
        run(m_model.key(key->key(), false, false));
        return true;
      }
      return false;
    }
    if (qobject_cast<QToolButton*>(watched)) {
      if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Tab ||
          key->key() == Qt::Key_Backtab) {
        return false;
      }
      keyPressEvent(key);
      return true;
    }
  }
  if (watched == m_note && event->type() == QEvent::InputMethod) {
    auto* im = static_cast<QInputMethodEvent*>(event);
    m_note->setProperty("composing", !im->preeditString().isEmpty());
  }
  if (watched == m_toolbar && event->type() == QEvent::MouseButtonPress) {
    // The toolbar's empty space moves the window, as a title bar would.
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ImageEditorWindow::closeEvent(QCloseEvent* event) {
  finish(std::nullopt);
  QWidget::closeEvent(event);
}

void ImageEditorWindow::runCommand(int index) {
  switch (index) {
    case editor_button::kMoreTools:
      showMoreTools();
      return;
    case editor_button::kMinimize:
      showMinimized();
      return;
    case editor_button::kMaximize:
      if (isMaximized()) {
        showNormal();
      } else {
        showMaximized();
      }
      return;
    case editor_button::kClose:
      run(EditorRequest::Cancel);
      return;
    case editor_button::kPin: {
      auto* pin = static_cast<EditorButton*>(button(editor_button::kPin));
      pin->pinned = !pin->pinned;
      if (windowHandle()) windowHandle()->setFlag(Qt::WindowStaysOnTopHint, pin->pinned);
      pin->update();
      return;
    }
    default:
      break;
  }
  const int id = index + 100;
  const int before = m_model.tool();
  const EditorRequest request = m_model.command(id);
  if (m_model.tool() != before) m_panel->setVisible(m_model.tool() >= 2);
  if (request == EditorRequest::None) setFocus();
  run(request);
}

void ImageEditorWindow::showMoreTools() {
  QMenu menu(this);
  const auto add = [](QMenu& to, const char* text, int id) {
    to.addAction(QString::fromUtf8(text))->setData(id);
  };
  add(menu, "选择", 300);
  add(menu, "直线", 304);
  add(menu, "高亮", 307);
  add(menu, "序号", 308);
  add(menu, "遮挡", 310);
  add(menu, "重做", 313);
  add(menu, "复制", 314);
  QMenu* colours = menu.addMenu(QStringLiteral("颜色"));
  for (int i = 0; i < 6; ++i) add(*colours, kEditorColors[i].label, 318 + i);
  QMenu* widths = menu.addMenu(QStringLiteral("线条粗细"));
  add(*widths, "细", 324);
  add(*widths, "中", 325);
  add(*widths, "粗", 326);
  QToolButton* more = button(editor_button::kMoreTools);
  QAction* chosen = menu.exec(more->mapToGlobal(more->rect().bottomLeft()));
  if (!chosen) return;
  const int command = moreToolsCommand(chosen->data().toInt());
  if (command != 0) runCommand(command - 100);
}

void ImageEditorWindow::run(EditorRequest request) {
  switch (request) {
    case EditorRequest::Cancel:
      finish(std::nullopt);
      close();
      return;
    case EditorRequest::Copy:
    case EditorRequest::Save:
    case EditorRequest::Done:
      exportImage(request);
      break;
    case EditorRequest::MoreTools:
      showMoreTools();
      break;
    case EditorRequest::None:
      break;
  }
  if (!m_finished) sync();
}

void ImageEditorWindow::sync() {
  if (m_model.noteOpen() && !m_note) {
    const QPointF at = m_model.notePoint();
    m_note = new QLineEdit(this);
    m_note->setAccessibleName(QStringLiteral("文字"));
    m_note->setFrame(false);
    m_note->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = m_note->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, argb(m_model.color()));
    m_note->setPalette(palette);
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(int(std::ceil(ImageEditorModel::noteFontPixels(m_model.width()))));
    m_note->setFont(font);
    m_note->setGeometry(int(at.x()), int(at.y()), int(m_model.noteFieldWidth()),
                        QFontMetrics(font).height() + 12);
    m_note->installEventFilter(this);
    connect(m_note, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model.setNoteText(text); });
    m_note->show();
    m_note->setFocus();
  } else if (!m_model.noteOpen() && m_note) {
    m_note->removeEventFilter(this);
    m_note->deleteLater();
    m_note = nullptr;
    setFocus();
  }
  relayout();
  update();
}

std::optional<QImage> ImageEditorWindow::renderOutput() {
  m_model.commitNote();
  return editOutput(m_source, m_model.annotations(), m_fit, m_model.selection());
}

void ImageEditorWindow::exportImage(EditorRequest how) {
  const std::optional<QImage> image = renderOutput();
  sync();
  if (!image) return;
  if (how == EditorRequest::Save) {
    const QString path = m_dialogs.chooseSavePath(this, QStringLiteral("截图.png"));
    if (path.isEmpty()) return;
    QImageWriter writer(path, "png");
    if (!writer.write(encodeTarget(*image))) {
      m_dialogs.showError(this, QStringLiteral("保存失败，请重试。"));
    }
    return;
  }
  const QByteArray png = encodePng(encodeTarget(*image));
  if (png.isEmpty()) return;
  if (!writeImageClipboard(m_clipboard, *image, png, {}, {}, {})) {
    m_dialogs.showError(this, QStringLiteral("无法写入剪贴板，请重试。"));
    return;
  }
  finish(how == EditorRequest::Done ? std::optional<QByteArray>(png) : std::nullopt);
  close();
}

void ImageEditorWindow::finish(std::optional<QByteArray> png) {
  if (m_finished) return;
  m_finished = true;
  emit finished(std::move(png));
}

}  // namespace norvalet::desktop
