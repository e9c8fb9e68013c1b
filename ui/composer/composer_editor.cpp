/*
 * Shows the controller's content in a text edit and hands edits back. A change of the controller
 * rebuilds the document in pullFromController(); typing, caret moves and input-method events send
 * the whole value the other way through pushToController(), and the shared m_syncing flag stops
 * one direction from setting off the other. Inline images are custom text objects sized by the
 * controller, and the caret, the selection tint and the accessible labels are placed from the same
 * size. Keys are judged by decideComposerKey() before the text edit gets them.
 */
#include "ui/composer/composer_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/composer/composer_keys.h"
#include "ui/design/theme_follow.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

// Draws an inline image box at its display size, decoded at the box width.
class InlineImageObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  InlineImageObject(const RichComposerController* controller, QObject* parent)
      : QObject(parent), m_controller(controller) {}

  // The layout reserves the size the controller reports, the same one imageBox() and caretBar()
  // use, so the drawn picture and what is placed around it agree.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    return m_controller->imageSize(format.property(ComposerEditor::kImagePathProperty).toString());
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                  const QTextFormat& format) override {
    paint(painter, rect, format.property(ComposerEditor::kImagePathProperty).toString());
  }

  // Centres the picture in its box without distorting it: a 100 by 100 picture in a 200 by 100 box
  // leaves 50 free on each side. A file that cannot be decoded shows the marker text instead.
  void paint(QPainter* painter, const QRectF& rect, const QString& path) {
    const QImage image = decoded(path);
    if (image.isNull()) {
      painter->drawText(rect, Qt::AlignCenter, QString::fromUtf16(kImageDraftMarker));
      return;
    }
    QSizeF fitted = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter->drawImage(target, image);
  }

 private:
  // Every frame paints the pictures on screen, and a keystroke is a frame: each is decoded once
  // and kept while it is in use, within a bound on the memory kept.
  QImage decoded(const QString& path) {
    // Returned as a copy, because the cache owns its image and may delete it on a later insert;
    // the copy shares the pixels.
    if (const QImage* kept = m_decoded.object(path)) return *kept;
    QImageReader reader(path);
    const QSize full = reader.size();
    // Some formats cannot tell their size before decoding; those pictures are read unscaled.
    if (full.isValid() && full.width() > 0) {
      const int width = std::min(full.width(), kInlineImageDecodeWidth);
      // Whole-number division can reach zero for a very flat picture, such as 5000 by 1 scaled to
      // a smaller width, hence the minimum height of 1.
      reader.setScaledSize(QSize(width, std::max(1, full.height() * width / full.width())));
    }
    QImage image = reader.read();
    // A failed read is not kept, so the file is tried again at the next paint. The cache takes
    // ownership of the new QImage and deletes it at once if it exceeds the whole bound; `image`
    // stays valid either way.
    if (!image.isNull()) m_decoded.insert(path, new QImage(image), int(image.sizeInBytes() / 1024));
    return image;
  }

  const RichComposerController* m_controller;
  // Costs in KiB: 64 MiB of decoded pictures at most.
  QCache<QString, QImage> m_decoded{64 * 1024};
};

}  // namespace

ComposerEditor::ComposerEditor(RichComposerController* controller, QWidget* parent)
    : QTextEdit(parent), m_controller(controller) {
  setObjectName(QStringLiteral("composer-editor"));
  viewport()->setObjectName(QStringLiteral("composer-editor-viewport"));
  setAcceptRichText(false);
  // Tab moves on, as in every other field: a message has no use for a tab character, and a
  // keyboard user must be able to leave the composer.
  setTabChangesFocus(true);
  setAccessibleName(QStringLiteral("输入消息"));
  // One object serves both the document's layout and the repainting of selected images, so both
  // draw from one cache.
  auto* images = new InlineImageObject(controller, this);
  m_paintImage = [images](QPainter* painter, const QRectF& box, const QString& path) {
    images->paint(painter, box, path);
  };
  // Registered before the first pull below, so the images already have a size when they are laid
  // out.
  document()->documentLayout()->registerHandler(kImageObjectType, images);

  connect(controller, &RichComposerController::changed, this, [this] {
    if (!m_syncing) pullFromController();
  });
  connect(this, &QTextEdit::textChanged, this, [this] {
    if (!m_syncing) pushToController();
  });
  // A selection can change with the caret standing still, so both are followed.
  for (auto signal : {&QTextEdit::cursorPositionChanged, &QTextEdit::selectionChanged}) {
    connect(this, signal, this, [this] {
      if (!m_syncing) pushToController();
    });
  }
  followTextSize(this, 14, QFont::Normal);
  applyColors();
  // Hides the field's own caret; paintEvent() draws one that can be as tall as an image.
  setCursorWidth(0);
  m_blink.setInterval(500);
  connect(&m_blink, &QTimer::timeout, this, [this] {
    m_caretShown = !m_caretShown;
    viewport()->update();
  });
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] { restartBlink(); });
  connect(controller, &RichComposerController::changed, this, [this] { restartBlink(); });
  // With an interval of zero, several layout changes in a row lead to one placement, which runs
  // from the event loop after the document has been rebuilt.
  m_labelPlacement.setSingleShot(true);
  m_labelPlacement.setInterval(0);
  connect(&m_labelPlacement, &QTimer::timeout, this, [this] { placeImageLabels(); });
  const auto placeLabels = [this] { m_labelPlacement.start(); };
  connect(controller, &RichComposerController::changed, this, placeLabels);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          placeLabels);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, placeLabels);
  // Comes last, when the image handler and the connections are in place, to show what the
  // controller already holds.
  pullFromController();
}

void ComposerEditor::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // A new width can wrap the lines differently and so move the images.
  m_labelPlacement.start();
}

void ComposerEditor::applyColors() {
  QPalette colors = palette();
  colors.setColor(QPalette::Text, QColor::fromRgba(WinColors::text(colors)));
  setPalette(colors);
}

void ComposerEditor::changeEvent(QEvent* event) {
  QTextEdit::changeEvent(event);
  // A theme change gives the field a new palette; its text keeps the composer's colour.
  if (event->type() == QEvent::PaletteChange && !m_syncing) {
    // applyColors() sets the palette, which raises another PaletteChange; the flag ends the
    // recursion there.
    m_syncing = true;
    applyColors();
    m_syncing = false;
  }
}

// Shows the caret and starts its interval over, so it stays visible while the user types or moves.
// Without focus the timer is left alone.
void ComposerEditor::restartBlink() {
  m_caretShown = true;
  if (hasFocus()) m_blink.start();
  viewport()->update();
}

void ComposerEditor::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  restartBlink();
}

void ComposerEditor::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  m_blink.stop();
  viewport()->update();
}

// Beside an image the bar is as tall as the image and lies within its width. For an image 200 wide
// starting at 10, the caret before it is drawn at 10 and the caret after it at 10 + 200 - 2 = 208.
QRectF ComposerEditor::caretBar() const {
  const QRect line = cursorRect();
  if (const std::optional<int> image = m_controller->caretImageOffset()) {
    QTextCursor before(document());
    // characterCount() includes the closing paragraph separator, so the last valid position is one
    // less; the limit holds if the controller's offset is beyond the document.
    before.setPosition(std::min(*image, document()->characterCount() - 1));
    const QRect at = cursorRect(before);
    const QSizeF size = m_controller->imageSize(m_controller->images().value(*image));
    // QRect::bottom() is the last row inside the rectangle, so the edge itself is one further
    // down.
    const double bottom = at.bottom() + 1;
    const bool after = m_controller->value().selectionStart == *image + 1;
    const double left = after ? at.left() + size.width() - 2 : at.left();
    return QRectF(left, bottom - size.height(), 2, size.height());
  }
  return QRectF(line.left(), line.top(), 2, line.height());
}

void ComposerEditor::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  // Opened after the base class has painted, so the images and then the caret lie over the text.
  QPainter painter(viewport());
  paintSelectedImages(painter);
  if (!hasFocus() || !m_caretShown || isReadOnly()) return;
  painter.fillRect(caretBar(), QColor::fromRgba(kCaretColor));
}

void ComposerEditor::paintSelectedImages(QPainter& painter) {
  // The field lays its own selection colour over a selected picture; the picture is drawn
  // again above it, under the composer's own tint.
  const ComposerValue& value = m_controller->value();
  if (!value.selectionValid() || value.selectionCollapsed()) return;
  // The controller's selection may run backwards, so its ends are put in order first.
  const int from = std::min(value.selectionStart, value.selectionEnd);
  const int to = std::max(value.selectionStart, value.selectionEnd);
  const QMap<int, QString>& images = m_controller->images();
  // The end is exclusive: a selection from 2 to 5 covers images at 2, 3 and 4, not one at 5.
  for (auto image = images.lowerBound(from); image != images.end() && image.key() < to; ++image) {
    const QRectF box = imageBox(image.key());
    // Covers the field's selection colour, which would otherwise show around the picture and
    // through its transparent parts.
    painter.fillRect(box, palette().color(QPalette::Base));
    m_paintImage(&painter, box, image.value());
    painter.fillRect(box, QColor::fromRgba(kSelectedImageTint));
  }
}

ComposerValue ComposerEditor::currentValue() const {
  ComposerValue value;
  // The raw text keeps no-break spaces, which toPlainText() would turn into ordinary ones.
  value.text = document()->toRawText();
  // Paragraph breaks are line breaks in the composer's text; one unit each, so offsets hold.
  value.text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  const QTextCursor cursor = textCursor();
  // QTextCursor gives the smaller position as the start, so a selection dragged backwards reaches
  // the controller with its ends in order.
  value.selectionStart = cursor.selectionStart();
  value.selectionEnd = cursor.selectionEnd();
  // With the caret at 3 and two letters being composed, the range is 3 to 5, although the document
  // does not hold those letters until they are committed.
  if (m_composingStart >= 0 && m_composingLength > 0) {
    value.composingStart = m_composingStart;
    value.composingEnd = m_composingStart + m_composingLength;
  }
  return value;
}

void ComposerEditor::pushToController() {
  // Without the flag the controller's changed signal would clear and rebuild the document in the
  // middle of the edit.
  m_syncing = true;
  m_controller->setValue(currentValue());
  m_syncing = false;
}

void ComposerEditor::pullFromController() {
  // Clearing and filling the document raise text and cursor signals; the flag keeps the half-built
  // content from reaching the controller.
  m_syncing = true;
  const ComposerValue& value = m_controller->value();
  const QMap<int, QString>& images = m_controller->images();
  document()->clear();
  QTextCursor cursor(document());
  QTextCharFormat plain;
  QString run;
  for (int i = 0; i < value.text.size(); ++i) {
    const auto bound = images.constFind(i);
    // An object character with no image bound to its offset stays ordinary text. Either way one
    // unit goes in for one unit read, so the controller's offsets are valid in the document.
    if (value.text[i] == kObjectCharacter && bound != images.constEnd()) {
      // The text gathered so far goes in before the image, in the plain format, so the order is
      // kept and no image property spreads to it.
      cursor.insertText(run, plain);
      run.clear();
      QTextCharFormat image;
      image.setObjectType(kImageObjectType);
      image.setProperty(kImagePathProperty, *bound);
      cursor.insertText(QString(kObjectCharacter), image);
    } else {
      run.append(value.text[i]);
    }
  }
  cursor.insertText(run, plain);
  const int length = static_cast<int>(value.text.size());
  QTextCursor selection(document());
  if (value.selectionValid()) {
    // The start becomes the anchor and the end the caret, both limited to the text because a value
    // may carry offsets beyond it.
    selection.setPosition(std::clamp(value.selectionStart, 0, length));
    selection.setPosition(std::clamp(value.selectionEnd, 0, length), QTextCursor::KeepAnchor);
  } else {
    selection.movePosition(QTextCursor::End);
  }
  setTextCursor(selection);
  m_syncing = false;
}

void ComposerEditor::inputMethodEvent(QInputMethodEvent* event) {
  m_composingLength = static_cast<int>(event->preeditString().size());
  // Set before the base class handles the event, since the signals it raises already push a value
  // that has to tell whether a composition is open.
  m_composingStart = m_composingLength > 0 ? textCursor().selectionStart() : -1;
  QTextEdit::inputMethodEvent(event);
  // The same event may have committed text and moved the caret, so the start is read again.
  if (m_composingLength > 0) m_composingStart = textCursor().position();
  // Pushed explicitly, so that a change of the composing text alone also reaches the controller.
  pushToController();
}

void ComposerEditor::keyPressEvent(QKeyEvent* event) {
  ComposerKeyInput input;
  input.takeEvent(*event);
  const ComposerValue& value = m_controller->value();
  input.composing = value.composingStart >= 0 && value.composingEnd > value.composingStart;
  input.textEmpty = value.text.isEmpty();
  input.textBlank = value.text.trimmed().isEmpty();
  input.canSend = m_canSend && m_canSend();
  input.hasSendTarget = input.canSend;
  input.sendKey = m_sendKey;
  if (m_keyContext) m_keyContext(input);
  const ComposerKeyOutcome outcome = decideComposerKey(input);
  if (outcome == ComposerKeyOutcome::send) {
    event->accept();
    emit sendRequested();
    return;
  }
  // An outcome the handler does not take falls through and is treated as ordinary editing.
  if (outcome != ComposerKeyOutcome::ignored && m_keyHandler && m_keyHandler(outcome)) {
    event->accept();
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // While a composition is open the input method owns Enter: no send and no line break here.
  if (enter && input.composing) {
    event->accept();
    return;
  }
  // Everything else edits the text; an Enter that does not send breaks the line.
  if (enter && event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier) {
    textCursor().insertText(QStringLiteral("\n"));
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void ComposerEditor::mousePressEvent(QMouseEvent* event) {
  // Noted at the press, because on release buttons() no longer contains the button that came up.
  m_secondaryDown = event->buttons().testFlag(Qt::RightButton);
  QTextEdit::mousePressEvent(event);
}

void ComposerEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (m_secondaryDown) {
    m_secondaryDown = false;
    handleSecondaryTap(event->position().toPoint(), event->globalPosition().toPoint());
  }
  QTextEdit::mouseReleaseEvent(event);
}

// `offset` must be that of an image. With the caret's last row at 119 and a height of 100 the top
// is 119 - 100 + 1 = 20, so the box ends on the same row as the caret.
QRectF ComposerEditor::imageBox(int offset) const {
  // From the caret rectangle before the object, as wide and as tall as the image.
  QTextCursor before(document());
  before.setPosition(offset);
  const QRect caret = cursorRect(before);
  const QSizeF size = m_controller->imageSize(m_controller->images().value(offset));
  return QRectF(caret.left(), caret.bottom() - size.height() + 1, size.width(), size.height());
}

std::optional<int> ComposerEditor::imageAt(QPoint position) const {
  if (!viewport()->rect().contains(position)) return std::nullopt;
  const QString& text = m_controller->value().text;
  const int hit = cursorForPosition(position).position();
  // The nearest caret position may lie before or after the object, depending on which half of the
  // picture was hit, so both offsets are tried.
  for (const int candidate : {hit, hit - 1}) {
    if (candidate < 0 || candidate >= text.size() || text[candidate] != kObjectCharacter ||
        !m_controller->images().contains(candidate)) {
      continue;
    }
    // A point in empty space also has a nearest caret position, so the box decides, with one pixel
    // of tolerance on each side.
    if (imageBox(candidate).adjusted(-1, -1, 1, 1).contains(position)) return candidate;
  }
  return std::nullopt;
}

void ComposerEditor::placeImageLabels() {
  // The text field reads a picture as an object character, which a screen reader cannot name:
  // each picture gets a named stand-in over its box that lets the pointer through.
  const QList<int> offsets = m_controller->images().keys();
  while (m_imageLabels.size() > offsets.size()) delete m_imageLabels.takeLast();
  while (m_imageLabels.size() < offsets.size()) {
    auto* label = new QLabel(viewport());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAccessibleName(QStringLiteral("待发送图片"));
    label->show();
    m_imageLabels.append(label);
  }
  // The map's keys are sorted, so the labels follow the images in text order; existing labels are
  // moved instead of created anew.
  for (int i = 0; i < offsets.size(); ++i)
    m_imageLabels[i]->setGeometry(imageBox(offsets[i]).toRect());
}

// Selects the image under the pointer before asking for its menu, so the controller already has
// that selection when the callback runs. With no image there, the selection stays as it is.
bool ComposerEditor::handleSecondaryTap(QPoint position, QPoint globalPosition) {
  const std::optional<int> image = imageAt(position);
  if (!image) return false;
  QTextCursor selection(document());
  selection.setPosition(*image);
  selection.setPosition(*image + 1, QTextCursor::KeepAnchor);
  setTextCursor(selection);
  if (m_onImageMenu) m_onImageMenu(*image, globalPosition);
  return true;
}

void ComposerEditor::contextMenuEvent(QContextMenuEvent* event) {
  // An image has a menu of its own, opened when the button comes up.
  if (event->reason() == QContextMenuEvent::Mouse && imageAt(event->pos())) {
    event->accept();
    return;
  }
  QMenu* menu = createStandardContextMenu(event->pos());
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Cut, copy and paste carry the inline images: they go through the composer's own commands.
  const std::pair<const char*, ComposerKeyOutcome> routed[] = {
      {"edit-cut", ComposerKeyOutcome::cut},
      {"edit-copy", ComposerKeyOutcome::copy},
      {"edit-paste", ComposerKeyOutcome::paste}};
  for (QAction* action : menu->actions()) {
    for (const auto& [name, outcome] : routed) {
      // Matched by object name, because the visible text depends on the language.
      if (action->objectName() != QLatin1String(name)) continue;
      // Drops the field's own connection, which would otherwise run its plain-text command as
      // well.
      QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, [this, outcome = outcome] {
        if (m_keyHandler) m_keyHandler(outcome);
      });
    }
  }
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace norvalet::ui

#include "composer_editor.moc"
