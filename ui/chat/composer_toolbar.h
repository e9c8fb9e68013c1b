// The composer's toolbar: emoji, files, the screenshot with its options (or, while a capture runs,
// its cancel), voice, and the send button at the far end; and the emoji panel's pop-up above its
// button. The toolbar only shows: which controls stand is set through `sync`, and the composer
// acts on their clicks.
#pragma once

#include <QAbstractButton>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "ui/icons/app_icon.h"

namespace norvalet::ui {

// Where the 460 px emoji panel goes for a button at `button` (window coordinates) in a window of
// `window`: 8 above the button and 8 from the window's edges.
QPoint emojiPanelTopLeft(const QRect& button, const QSize& window);

// Shows the emoji panel above `anchor`; a pick closes it and goes to onPicked, a click outside
// closes it.
QWidget* openEmojiPopup(QWidget* anchor, std::function<void(const QString&)> onPicked);

// One glyph of the toolbar in a box `width` wide and 28 high, named and tipped by its label; while
// busy a ring turns behind the glyph, and it stays pressable then (its action decides).
class ToolbarAction : public QAbstractButton {
 public:
  ToolbarAction(AppIcon icon, const QString& label, int width = 28, qreal iconSize = 20.5,
                QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(m_width, 28); }
  void setBusy(bool busy);
  bool busy() const { return m_busy; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppIcon m_icon;
  int m_width;
  qreal m_iconSize;
  bool m_busy = false;
  // The ring's turn while busy.
  int m_angle = 0;
  QTimer m_turn;
};

// A toolbar glyph whose action is not available, dimmed, with the reason in its tooltip.
class DisabledAction : public QAbstractButton {
 public:
  DisabledAction(AppIcon icon, const QString& label, const QString& reason,
                 QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(28, 28); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppIcon m_icon;
};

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
  struct Shown {
    bool canSendFile = false;
    bool capturing = false;
    bool voiceAvailable = false;
    bool canSend = false;
  };

  explicit ComposerToolbar(QWidget* parent = nullptr);

  // Puts up the controls that stand for this state: the files button or its pending stand-in,
  // the screenshot pair or the cancel, the voice button or its disabled form.
  void sync(const Shown& shown);

  QAbstractButton* emojiButton() const { return m_emoji; }
  QAbstractButton* filesButton() const { return m_files; }
  QWidget* filesPending() const { return m_filesPending; }
  QAbstractButton* screenshotButton() const { return m_screenshot; }
  QAbstractButton* screenshotOptionsButton() const { return m_screenshotOptions; }
  ToolbarAction* cancelScreenshotButton() const { return m_cancelScreenshot; }
  QAbstractButton* voiceButton() const { return m_voice; }
  QAbstractButton* voiceDisabled() const { return m_voiceDisabled; }
  QAbstractButton* sendButton() const { return m_send; }

 private:
  ToolbarAction* m_emoji;
  ToolbarAction* m_files;
  QWidget* m_filesPending;
  QWidget* m_screenshotPair;
  ToolbarAction* m_screenshot;
  ToolbarAction* m_screenshotOptions;
  ToolbarAction* m_cancelScreenshot;
  ToolbarAction* m_voice;
  DisabledAction* m_voiceDisabled;
  ComposerSendButton* m_send;
};

}  // namespace norvalet::ui
