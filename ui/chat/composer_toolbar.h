// The composer's toolbar: emoji, files, and the send button at the far end; and the emoji
// panel's pop-up above its button.
#pragma once

#include <QAbstractButton>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

namespace norvalet::ui {

// Where the 460 px emoji panel goes for a button at `button` (window coordinates) in a window of
// `window`: 8 above the button and 8 from the window's edges.
QPoint emojiPanelTopLeft(const QRect& button, const QSize& window);

// Shows the emoji panel above `anchor`; a pick closes it and goes to onPicked, a click outside
// closes it.
QWidget* openEmojiPopup(QWidget* anchor, std::function<void(const QString&)> onPicked);

class ComposerSendButton : public QAbstractButton {
 public:
  explicit ComposerSendButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(56, 24); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
};

class ComposerToolbar : public QWidget {
  Q_OBJECT

 public:
  explicit ComposerToolbar(QWidget* parent = nullptr);

  QAbstractButton* emojiButton() const { return m_emoji; }
  QAbstractButton* filesButton() const { return m_files; }
  QAbstractButton* sendButton() const { return m_send; }

 private:
  QAbstractButton* m_emoji;
  QAbstractButton* m_files;
  QAbstractButton* m_send;
};

}  // namespace norvalet::ui
