// The composer input: a QTextEdit that mirrors a RichComposerController. Each bound U+FFFC is an
// inline object whose property is the image path; every edit made here reaches the controller as
// a new value (so the image bindings follow), and every change the controller makes (restore,
// insert) is laid back into the document. Input-method composition stays in the layout's preedit
// area and never reaches the text; it only marks the composing range.
#pragma once

#include <QRectF>
#include <QTextEdit>
#include <QLabel>
#include <QList>
#include <QTextObjectInterface>
#include <QTimer>
#include <functional>
#include <optional>

#include "ui/app/preferences.h"
#include "ui/composer/composer_keys.h"
#include "ui/composer/rich_composer_controller.h"

namespace norvalet::ui {

class ComposerEditor : public QTextEdit {
  Q_OBJECT

 public:
  static constexpr int kImageObjectType = QTextFormat::UserObject + 1;
  static constexpr int kImagePathProperty = QTextFormat::UserProperty + 1;

  ComposerEditor(RichComposerController* controller, QWidget* parent = nullptr);

  void setSendKey(MessageSendKey key) { m_sendKey = key; }
  // Whether a send may start now (a send target exists and nothing blocks it).
  void setCanSend(std::function<bool()> canSend) { m_canSend = std::move(canSend); }
  // What the composer around the editor knows of a key (the mention picker, the strip), and who
  // acts on the outcomes other than send; a handler that answers false leaves the key to editing.
  void setKeyContext(std::function<void(ComposerKeyInput&)> context) {
    m_keyContext = std::move(context);
  }
  void setKeyHandler(std::function<bool(ComposerKeyOutcome)> handler) {
    m_keyHandler = std::move(handler);
  }
  // Called with the image's offset and the global pointer position on a right click over it.
  void setOnImageMenu(std::function<void(int offset, QPoint globalPosition)> onImageMenu) {
    m_onImageMenu = std::move(onImageMenu);
  }

  // A right-button release at `position` (viewport coordinates): selects the image under it and
  // asks for its menu; false over text or outside the text.
  bool handleSecondaryTap(QPoint position, QPoint globalPosition);
  // The offset of the inline image under `position` (viewport coordinates), if any.
  std::optional<int> imageAt(QPoint position) const;
  // Where the caret bar stands (viewport coordinates): 2 wide, beside an image as tall as the
  // image, else as tall as the line.
  QRectF caretBar() const;
  static constexpr QRgb kCaretColor = 0xFF07C160;
  static constexpr QRgb kSelectedImageTint = 0x6600AF69;

 signals:
  void sendRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // The platform's edit menu, whose cut, copy and paste are the composer's own.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The text field's own caret is switched off: this one is drawn in the accent colour, and
  // beside an image as tall as the image.
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void pullFromController();
  // The box of the image bound at `offset`, in viewport coordinates.
  QRectF imageBox(int offset) const;
  void placeImageLabels();
  void paintSelectedImages(QPainter& painter);
  void pushToController();
  ComposerValue currentValue() const;

  RichComposerController* m_controller;
  MessageSendKey m_sendKey = MessageSendKey::enterKey;
  std::function<bool()> m_canSend;
  std::function<void(ComposerKeyInput&)> m_keyContext;
  std::function<bool(ComposerKeyOutcome)> m_keyHandler;
  std::function<void(int, QPoint)> m_onImageMenu;
  bool m_secondaryDown = false;
  int m_composingStart = -1;
  int m_composingLength = 0;
  bool m_syncing = false;
  void restartBlink();
  void applyColors();
  QTimer m_blink;
  QTimer m_labelPlacement;
  QList<QLabel*> m_imageLabels;
  // Draws one picture into its box, as the document's inline objects draw it.
  std::function<void(QPainter*, const QRectF&, const QString&)> m_paintImage;
  bool m_caretShown = true;
};

}  // namespace norvalet::ui
