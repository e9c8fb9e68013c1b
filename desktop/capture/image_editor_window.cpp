/*
 * Shows an image edit on screen and feeds it input. Mouse, keys and buttons become calls on the
 * model, and its EditorRequest answers go through run(), which ends the job, exports or opens the
 * menu; sync() then brings the note field, the buttons and the picture in line with the model.
 * Painting lays the marks over a canvas prepared from the fitted source, while the output is
 * rendered from the source itself. However the window ends, finish() gives one answer. Model,
 * clipboard and dialogs are held by reference and must outlive the window.
 */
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
#include "desktop/window_placement.h"
#include "ui/design/accessible_role.h"
#include "ui/media/file_dialogs.h"
#include "desktop/capture/clipboard_transfer.h"
#include "desktop/capture/resize_edges.h"

namespace norvalet::desktop {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 37 at scale 1.5 is 55.5 and gives 56.
int px(qreal length, qreal s) { return int(std::lround(length * s)); }

// fromRgba keeps the alpha byte, which QColor's plain constructor from a QRgb would ignore.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

QImage encodeTarget(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

// Gives an empty array on any failure, so a half-written PNG is never handed on.
QByteArray encodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "png").write(image)) return {};
  return bytes;
}

}  // namespace

// The parent owns the field. The position, the font size and the width come in the model's pixels
// and are divided by ratio to get widget units.
QLineEdit* openNoteField(QWidget* parent, ImageEditorModel& model, QPointF at, qreal ratio) {
  auto* note = new QLineEdit(parent);
  note->setAccessibleName(QStringLiteral("文字"));
  note->setFrame(false);
  note->setAttribute(Qt::WA_TranslucentBackground);
  QPalette palette = note->palette();
  // A clear base lets the picture show through behind the text while it is typed.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, argb(model.color()));
  note->setPalette(palette);
  QFont font(QString::fromLatin1(kEditorFontFamily));
  // Rounded up and kept at 1 or more, because Qt refuses a pixel size of 0. A 25 pixel note at
  // ratio 2 is 12.5 and becomes 13.
  font.setPixelSize(
      std::max(1, int(std::ceil(ImageEditorModel::noteFontPixels(model.width()) / ratio))));
  note->setFont(font);
  note->setGeometry(int(at.x() / ratio), int(at.y() / ratio), int(model.noteFieldWidth() / ratio),
                    QFontMetrics(font).height() + 12);
  // The model gets the text at each change, so a commit never has to read the field. With parent
  // as the context the connection ends when the parent goes; the model must live that long, as it
  // is captured by reference.
  QObject::connect(note, &QLineEdit::textChanged, parent,
                   [&model](const QString& text) { model.setNoteText(text); });
  note->show();
  note->setFocus();
  return note;
}

void drawRegionFrame(QPainter& p, const QRectF& s) {
  p.setPen(QPen(argb(0xFF1ECD78), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(s);
  p.setPen(Qt::NoPen);
  p.setBrush(argb(0xFF1ECD78));
  for (qreal x : {s.left(), s.center().x(), s.right()}) {
    for (qreal y : {s.top(), s.center().y(), s.bottom()}) {
      // The exact comparison works because x and y come from the same calls on the same rectangle.
      // It drops the middle of the three by three grid and leaves eight handles.
      if (x == s.center().x() && y == s.center().y()) continue;
      p.drawRect(QRectF(x - 3, y - 3, 6, 6));
    }
  }
}

void drawPickedOutline(QPainter& p, const ImageEditorModel& model) {
  // A negative index means no mark is picked; otherwise it must be a valid index into
  // annotations().
  if (model.picked() < 0) return;
  p.setPen(QPen(Qt::white, 1, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(model.annotations()[size_t(model.picked())].bounds().adjusted(-4, -4, 4, 4));
}

// Compares the model's state with the field's existence, so it can be called after any input:
// nothing happens while the two agree.
bool syncNoteField(QWidget* owner, QPointer<QLineEdit>& note, ImageEditorModel& model,
                   qreal ratio) {
  if (model.noteOpen() && !note) {
    note = openNoteField(owner, model, model.notePoint(), ratio);
    note->installEventFilter(owner);
  } else if (!model.noteOpen() && note) {
    // This can run inside the field's own key event, by way of the owner's filter, so the field
    // must not be deleted at once. It lives until the event loop comes round, and without the
    // filter its late events no longer reach the owner.
    note->removeEventFilter(owner);
    note->deleteLater();
    // Cleared now and not at the deletion, so that a note opened before then gets a new field.
    note = nullptr;
    return true;
  }
  return false;
}

// The answer has three states: true means the event is used up, false means the watched widget
// handles it itself, and nothing means the owner goes on with its own filtering.
std::optional<bool> filterEditorKeys(QObject* watched, QEvent* event, QLineEdit* note,
                                     const std::function<void(int key)>& noteKey,
                                     const std::function<void(QKeyEvent* key)>& buttonKey) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (note && watched == note) {
      // During an input method's composition Enter and Escape belong to it.
      const bool composing = note->property("composing").toBool();
      if (!composing && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                         key->key() == Qt::Key_Escape)) {
        noteKey(key->key());
        return true;
      }
      return false;
    }
    if (qobject_cast<QToolButton*>(watched)) {
      // Space presses the focused button and Tab moves the focus, so the button keeps these. Other
      // keys act as editor shortcuts even while a button has the focus.
      if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Tab ||
          key->key() == Qt::Key_Backtab) {
        return false;
      }
      buttonKey(key);
      return true;
    }
  }
  // Preedit text is there exactly while a composition is under way. The flag is kept on the field
  // as a property, because the key press that needs it arrives as a separate event; this event
  // itself still goes on to the field.
  if (note && watched == note && event->type() == QEvent::InputMethod) {
    auto* im = static_cast<QInputMethodEvent*>(event);
    note->setProperty("composing", !im->preeditString().isEmpty());
  }
  return std::nullopt;
}

// An empty outer optional keeps the job open. A filled outer one ends it, and the inner one then
// holds the PNG or nothing.
std::optional<std::optional<QByteArray>> deliverEditorImage(QWidget* parent, const QImage& image,
                                                            EditorRequest how,
                                                            QClipboard& clipboard,
                                                            EditorDialogs& dialogs) {
  if (how == EditorRequest::Save) {
    const QString path = dialogs.chooseSavePath(parent, QStringLiteral("截图.png"));
    // The user cancelled the dialog.
    if (path.isEmpty()) return std::nullopt;
    QImageWriter writer(path, "png");
    if (!writer.write(encodeTarget(image))) {
      dialogs.showError(parent, QStringLiteral("保存失败，请重试。"));
    }
    return std::nullopt;
  }
  // Encoded once, for the clipboard and for the answer of done.
  const QByteArray png = encodePng(encodeTarget(image));
  if (png.isEmpty()) return std::nullopt;
  if (!writeImageClipboard(clipboard, image, png, {}, {}, {})) {
    dialogs.showError(parent, QStringLiteral("无法写入剪贴板，请重试。"));
    return std::nullopt;
  }
  // Both branches have the inner optional's type, so a copy returns a filled outer optional around
  // an empty inner one, which ends the job. A plain return of std::nullopt, as above, would keep
  // it open.
  return how == EditorRequest::Done ? std::optional<QByteArray>(png) : std::nullopt;
}

QString DesktopEditorDialogs::chooseSavePath(QWidget* parent, const QString& suggestedName) {
  QFileDialog dialog(parent);
  ui::prepareFileDialog(&dialog, ui::DialogFolder::pictures);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("PNG Image (*.png)"));
  // A name typed without an extension gets this one: "shot" becomes "shot.png".
  dialog.setDefaultSuffix(QStringLiteral("png"));
  dialog.selectFile(suggestedName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void DesktopEditorDialogs::showError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("截图"), text);
}

// The position in this list matters as well as the value: editToolbarButtonRect places the middle
// buttons by position, while adding 100 to a value gives the model's command, except for the
// window's own buttons.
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

// At scale 1, order 1 sits at x 78 and order 8 at 78 + 7 * 37 = 337. The pin has a fixed place on
// the left; the window buttons and index 16 are measured from the right edge and so move with the
// width. An order outside the list throws from at().
QRect editToolbarButtonRect(int order, int clientWidth, qreal s) {
  const int index = editToolbarIndexes().at(size_t(order));
  if (index == editor_button::kPin) return {px(13, s), px(6, s), px(28, s), px(28, s)};
  if (index >= editor_button::kMinimize && index <= editor_button::kClose) {
    // The slot is the distance of the id below kPin: a distance of 1 is the 44 wide slot at the
    // right edge, 2 the one before it.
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
  ui::setAccessibleRole(this, QAccessible::Window);
  // close() also deletes the window, so nobody may keep a plain pointer to it after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  // Lengths are in logical pixels here: Qt scales them by the screen's ratio, so s stays 1.
  m_s = 1;
  // Uses the note field's font family and the same rounding up, so that the measured size fits the
  // text as typed. It captures nothing, so it stays valid in the model after this window is gone.
  m_model.measureText = [](const QString& text, qreal pixels) {
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(int(std::ceil(pixels)));
    return QFontMetricsF(font).size(0, text);
  };
  setMinimumSize(px(722, m_s), px(501, m_s));
  // The work area of the main window's screen, where the edit was asked for.
  QScreen* screen = placementScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // The work area less a margin, at most 1100 by 760 but never under the minimum. A 1920 wide
  // screen gives 1100; a 700 wide one gives 668, raised to 722, which is wider than the screen.
  const QSize size(std::max(std::min(work.width() - px(32, m_s), px(1100, m_s)), px(722, m_s)),
                   std::max(std::min(work.height() - px(32, m_s), px(760, m_s)), px(501, m_s)));
  resize(size);
  move(work.center() - QPoint(size.width() / 2, size.height() / 2));
  // The toolbar has to exist before relayout(), which uses its buttons unchecked. The fit and the
  // canvas are made here too, because Qt sends a hidden widget's resize event only when it is
  // shown.
  buildToolbar();
  m_fit = fitImage(size, m_source.size(), m_s);
  m_model.startEdit(m_fit.imageRect, QSizeF(size));
  rebuildCanvas();
  relayout();
}

// Answers for a window that is destroyed without being closed; after an earlier answer this does
// nothing.
ImageEditorWindow::~ImageEditorWindow() { finish(std::nullopt); }

void ImageEditorWindow::buildToolbar() {
  m_toolbar = new QWidget(this);
  ui::setAccessibleRole(m_toolbar, QAccessible::ToolBar);
  m_toolbar->setAccessibleName(QStringLiteral("图片编辑工具栏"));
  m_toolbar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_toolbar->setAutoFillBackground(true);
  QPalette palette = m_toolbar->palette();
  palette.setColor(QPalette::Window, argb(m_dark ? 0xFF3B3B3D : 0xFFE3E3E5));
  m_toolbar->setPalette(palette);
  // Lets eventFilter see presses on the space between the buttons.
  m_toolbar->installEventFilter(this);
  for (int index : editToolbarIndexes()) {
    auto* button = new EditorButton(index, m_model, m_dark, false, m_s, m_toolbar);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { runCommand(index); });
    m_buttons.push_back(button);
  }
  m_panel = new QWidget(this);
  ui::setAccessibleRole(m_panel, QAccessible::ToolBar);
  m_panel->setAccessibleName(QStringLiteral("颜色和线条粗细"));
  m_panel->setAutoFillBackground(true);
  palette.setColor(QPalette::Window, argb(m_dark ? 0xFF242424 : 0xFFF7F7F7));
  m_panel->setPalette(palette);
  // 18 to 23 are the six colours and 24 to 26 the three widths, the same commands as the menu's
  // 318 to 326.
  for (int index = 18; index <= 26; ++index) {
    auto* button = new EditorButton(index, m_model, m_dark, true, m_s, m_panel);
    button->installEventFilter(this);
    connect(button, &QToolButton::clicked, this, [this, index] { runCommand(index); });
    m_panelButtons.push_back(button);
  }
  m_panel->hide();
}

// Gives null for an index in neither row. The casts rely on both lists holding nothing but
// EditorButton objects.
QToolButton* ImageEditorWindow::button(int index) const {
  for (QToolButton* b : m_buttons) {
    if (static_cast<EditorButton*>(b)->index() == index) return b;
  }
  for (QToolButton* b : m_panelButtons) {
    if (static_cast<EditorButton*>(b)->index() == index) return b;
  }
  return nullptr;
}

// Runs at each sync and not just on a resize: the update calls repaint the buttons after the model
// has changed.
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
  // Index 12 must stay in editToolbarIndexes(), as the result is used without a check.
  button(12)->setEnabled(m_model.canUndo());
}

// Does the scaling of the source once per window size, so that a repaint during a drag need not
// repeat it. The size is at least 1 by 1, because a painter cannot work on an empty image.
void ImageEditorWindow::rebuildCanvas() {
  m_canvas =
      QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_ARGB32_Premultiplied);
  m_canvas.fill(argb(m_dark ? 0xFF2F2F30 : 0xFFEEEEF0));
  QPainter p(&m_canvas);
  // Replaces the background under the image instead of blending, so transparent parts of the
  // source keep their own alpha.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(m_fit.imageRect, m_source);
  m_model.dirty = true;
}

void ImageEditorWindow::paintEvent(QPaintEvent*) {
  // The region and the outline are drawn into the frame after this and never into the canvas, so
  // they leave no trace in the next paint.
  m_composite.drawInto(m_frame, m_canvas, m_model.annotations());
  m_model.dirty = false;
  QImage& frame = m_frame;
  {
    // The inner block ends this painter before the frame is read for the window.
    QPainter p(&frame);
    // Darkens the whole image by 105 of 255, about 41 percent, until a region is chosen.
    if (m_model.tool() == kToolRegion && !m_model.regionChosen()) {
      p.fillRect(m_fit.imageRect, QColor(0, 0, 0, 105));
    } else if (m_model.tool() == kToolRegion && m_model.regionExists()) {
      drawRegionFrame(p, m_model.selection());
    }
    drawPickedOutline(p, m_model);
  }
  paintOpaqueFrame(*this, frame);
}

void ImageEditorWindow::resizeEvent(QResizeEvent*) {
  // Minimizing is no new size to fit the image to.
  if (windowState() & Qt::WindowMinimized) return;
  // The note is committed and its field removed while the old fit still holds, so its text becomes
  // a mark that refit() moves with the others.
  m_model.commitNote();
  sync();
  m_fit = fitImage(size(), m_source.size(), m_s);
  // Marks and selection must move together with m_fit, since renderOutput() reads them against it.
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
  // A maximized window has no edges to drag, so presses there reach the canvas.
  const int border = (windowState() & Qt::WindowMaximized) ? 0 : px(6, m_s);
  const Qt::Edges edges = resizeEdgesAt(rect(), at, border);
  // Goes on as an ordinary press when the system does not start the resize.
  if (edges && windowHandle() && windowHandle()->startSystemResize(edges)) return;
  if (at.y() < px(40, m_s)) {
    if (windowHandle()) windowHandle()->startSystemMove();
    return;
  }
  m_panel->hide();
  // Takes the keys back from a toolbar button.
  setFocus();
  run(m_model.pointerDown(event->position()));
}

void ImageEditorWindow::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking also sends moves with no button held; these need no repaint.
  if (!m_model.dragging()) return;
  m_model.pointerMove(event->position(), event->modifiers() & Qt::ShiftModifier);
  sync();
}

void ImageEditorWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_model.pointerUp();
  sync();
}

// Also called by eventFilter for keys pressed on a button.
void ImageEditorWindow::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  run(m_model.key(event->key(), ctrl, shift));
}

bool ImageEditorWindow::focusNextPrevChild(bool next) {
  // Tab from the canvas or the note field goes into the toolbar; among buttons, the next one.
  QWidget* focused = focusWidget();
  if (focused == this || focused == m_note || !focused) {
    // Taken in both directions, so Shift+Tab from the canvas lands on the first button too.
    m_buttons.front()->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

bool ImageEditorWindow::eventFilter(QObject* watched, QEvent* event) {
  const std::optional<bool> taken = filterEditorKeys(
      watched, event, m_note, [this](int key) { run(m_model.key(key, false, false)); },
      [this](QKeyEvent* key) { keyPressEvent(key); });
  // An answer of false is final as well: the button or the field then handles the key itself.
  if (taken) return *taken;
  if (watched == m_toolbar && event->type() == QEvent::MouseButtonPress) {
    // The toolbar's empty space moves the window, as a title bar would.
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ImageEditorWindow::closeEvent(QCloseEvent* event) {
  // Covers a close that did not come through run(), such as one from the system.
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
      // Set on the native window, because changing the flags on the QWidget would hide it.
      if (windowHandle()) windowHandle()->setFlag(Qt::WindowStaysOnTopHint, pin->pinned);
      pin->update();
      return;
    }
    default:
      break;
  }
  // Button 18 is command 118. This also works for an index with no button on the toolbar, such as
  // those from the menu.
  const int id = index + 100;
  const int before = m_model.tool();
  const EditorRequest request = m_model.command(id);
  // Shows the panel for tools from 2 up and hides it for the others. A colour or width leaves the
  // tool as it was, so the panel stays open for another choice.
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
  // The last colour is 318 + 5 = 323, right before the first width at 324, so a seventh would
  // clash.
  for (int i = 0; i < 6; ++i) add(*colours, kEditorColors[i].label, 318 + i);
  QMenu* widths = menu.addMenu(QStringLiteral("线条粗细"));
  add(*widths, "细", 324);
  add(*widths, "中", 325);
  add(*widths, "粗", 326);
  QToolButton* more = button(editor_button::kMoreTools);
  QAction* chosen = menu.exec(more->mapToGlobal(more->rect().bottomLeft()));
  // The menu was dismissed without a choice.
  if (!chosen) return;
  const int command = moreToolsCommand(chosen->data().toInt());
  // Item 310 maps to command 110 and goes on as index 10, since runCommand adds the 100 back.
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
  // An export, or a command from the menu, may have ended the job and closed the window by now.
  if (!m_finished) sync();
}

void ImageEditorWindow::sync() {
  // The window takes the focus back when the field goes, so that keys reach the canvas again.
  if (syncNoteField(this, m_note, m_model, 1)) setFocus();
  relayout();
  update();
}

// Not a plain read: an open note is committed first and becomes a mark in the model, so that its
// text is part of the output.
std::optional<QImage> ImageEditorWindow::renderOutput() {
  m_model.commitNote();
  return editOutput(m_source, m_model.annotations(), m_fit, m_model.selection());
}

void ImageEditorWindow::exportImage(EditorRequest how) {
  const std::optional<QImage> image = renderOutput();
  // Removes the field of a note just committed before a dialog can appear.
  sync();
  if (!image) return;
  const std::optional<std::optional<QByteArray>> answer =
      deliverEditorImage(this, *image, how, m_clipboard, m_dialogs);
  if (!answer) return;
  // Passes on the inner optional, the PNG for done and nothing for copy.
  finish(*answer);
  close();
}

void ImageEditorWindow::finish(std::optional<QByteArray> png) {
  if (m_finished) return;
  // Set before the signal, so a receiver that closes the window comes back here without a second
  // answer.
  m_finished = true;
  emit finished(std::move(png));
}

}  // namespace norvalet::desktop
