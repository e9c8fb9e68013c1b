// What fills a message's media row: one tile per attachment (picture, file card, voice message
// with its waveform), the stack of a message's several pictures that spreads out on a click, and
// the grid of several files. Each tile is one painted widget: rows keep scrolling at frame rate.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"
#include "ui/media/bounded_image.h"

class QAbstractButton;

namespace norvalet::ui {

// The picture's box: its longer side 220, the width at least 80 and the height at least 60.
QSize imageBoxSize(std::optional<qint64> width, std::optional<qint64> height);
// Whether the image placeholder treats the attachment as failed (state 3 or 4).
bool countsAsFailedImage(const MessageAttachment& attachment);
// The placeholder's line, the first that applies.
QString imagePlaceholderText(const MessageAttachment& attachment, bool opening, bool decodeFailed);

QString fileDisplayName(const MessageAttachment& attachment);
QString fileSubtitle(const MessageAttachment& attachment);
// Whether a file card reacts: ready, not downloaded or failed.
bool fileCardReacts(const MessageAttachment& attachment);

// 72 for a second or less, 198 for a minute or more.
int voiceBubbleWidth(std::optional<qint64> durationMs);
// Whole seconds rounded up.
qint64 voiceSeconds(std::optional<qint64> durationMs);

struct WaveformBar {
  int sample = 0;
  double amplitude = 0;  // 0.08 .. 1
};
// One bar every 4 pixels of the width, at most one per sample.
std::vector<WaveformBar> waveformBars(const QByteArray& samples, double width);

// The name a dragged copy of the attachment gets.
QString attachmentDragName(const MessageAttachment& attachment);

// A tile of the row: a click or Space/Enter runs its action; without one it reads as a picture
// or a card and does not react.
class MediaTile : public QWidget {
 public:
  using Tap = std::function<void()>;

  MediaTile(Tap onTap, QWidget* parent);
  bool reacts() const { return static_cast<bool>(m_onTap); }
  void tap() {
    if (m_onTap) m_onTap();
  }
  // Paints the tile at its own size onto any painter (the picture group and the grid paint tiles
  // they show transformed).
  virtual void paintTile(QPainter& painter) = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintFocus(QPainter& painter, qreal radius);

 private:
  Tap m_onTap;
  bool m_pressed = false;
};

class ImageBubble : public MediaTile {
 public:
  ImageBubble(Shared<MessageAttachment> attachment, Tap onTap, bool opening,
              QWidget* parent = nullptr);

  // The file shown and whether both candidates failed, as of the last decode.
  std::optional<QString> shownFile() const;
  bool decodeFailed() const;
  QString placeholderText() const;
  QSize sizeHint() const override { return m_box; }
  // Pictures decoded for image tiles since the program started (the benchmark counts them).
  static int decodes();

 public:
  void paintTile(QPainter& painter) override;

 private:
  QStringList candidates() const;
  int decodeWidth(qreal pixelRatio) const;
  void take(const DecodedPicture& picture, qreal pixelRatio);
  // Decodes here and now (what the queries above answer from).
  void ensureDecoded(qreal pixelRatio) const;
  // Whether the picture for this scale is known; else asks for it away from the event loop.
  bool pictureReady(qreal pixelRatio);

  Shared<MessageAttachment> m_attachment;
  bool m_opening;
  QSize m_box;
  QImage m_image;
  std::optional<QString> m_shown;
  bool m_failed = false;
  qreal m_decodedRatio = 0;
  qreal m_pendingRatio = 0;
};

class FileBubble : public MediaTile {
 public:
  static constexpr int kWidth = 240;

  FileBubble(Shared<MessageAttachment> attachment, Tap onTap, bool opening,
             QWidget* parent = nullptr);

  QString name() const { return fileDisplayName(*m_attachment); }
  QString subtitle() const { return fileSubtitle(*m_attachment); }
  QSize sizeHint() const override;
  void paintTile(QPainter& painter) override;

 private:
  // The name's face (its own family list) at the widget's size, and the width its lines take.
  QFont nameFont() const;
  int nameWidth() const;

  Shared<MessageAttachment> m_attachment;
  bool m_opening;
  QWidget* m_ring = nullptr;
};

class VoiceBubble : public MediaTile {
 public:
  VoiceBubble(Shared<MessageAttachment> attachment, bool outgoing, Tap onTap, bool busy,
              bool playing, QWidget* parent = nullptr);

  bool busy() const { return m_busy; }
  bool playing() const { return m_playing; }
  QString label() const;
  QSize sizeHint() const override;
  void paintTile(QPainter& painter) override;

 private:
  Shared<MessageAttachment> m_attachment;
  bool m_outgoing;
  bool m_busy;
  bool m_playing;
  QWidget* m_ring = nullptr;
};

// Several pictures of one message: three stacked at most, spread into a column by the toggle.
class ImageGroup : public QWidget {
 public:
  ImageGroup(std::vector<ImageBubble*> tiles, bool outgoing, bool expanded,
             std::function<void(bool)> onExpanded, QWidget* parent = nullptr);

  bool expanded() const { return m_expanded; }
  QAbstractButton* toggle() const { return m_toggle; }
  const std::vector<ImageBubble*>& tiles() const { return m_tiles; }
  void setExpanded(bool expanded);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  QSize groupSize() const;

  std::vector<ImageBubble*> m_tiles;
  bool m_outgoing;
  bool m_expanded;
  std::function<void(bool)> m_onExpanded;
  QAbstractButton* m_toggle;
};

// Several files (or other attachments) of one message: 74 by 74 squares in a wrapping grid.
class MediaGrid : public QWidget {
 public:
  static constexpr int kSquare = 74;
  static constexpr int kGap = 4;
  static constexpr int kMaxWidth = 230;

  MediaGrid(std::vector<QWidget*> tiles, bool outgoing, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QWidget*> m_tiles;
  bool m_outgoing;
};

}  // namespace norvalet::ui
