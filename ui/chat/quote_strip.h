// The quoted message as a message shows it under its content, and as the composer shows a
// pending quote; the pop-over with the full quoted text and its outline.
//
// Design note. The in-list quote keeps three values while it lives: hovered, preview open (from
// the request of the pop-over until it closes) and the time of the last accepted media open
// (clicks within half a second of it are ignored). A right press on the quote is claimed for the
// quote: it records that press's number, and the bubble around it, handed the same press, opens
// no message menu for it. Press numbers come from one counter that every press moves on, so an
// old claim never matches a later press.
#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

namespace norvalet::ui {

enum class QuoteMediaKind { image, file };

struct QuoteMedia {
  QuoteMediaKind kind = QuoteMediaKind::image;
  std::optional<QString> path;
  double aspectRatio = 1;
  std::optional<QString> fileName;
  std::function<void()> onOpen;
};

struct QuoteStripValues {
  QString senderName;
  QString preview;
  std::optional<QuoteMedia> media;
  bool interactive = true;
  bool outgoing = false;
  std::function<void()> onLocate;
  // Only the composer's pending quote has one; it selects the composer form.
  std::function<void()> onRemove;
};

// The number of the press being delivered now; every mouse press in the program moves it on.
quint64 currentPressNumber();

// The strip's one-line text of the list form: line breaks and the blanks around them become one
// blank.
QString quoteListText(const QString& senderName, const QString& preview);
// The thumbnail's box width for an aspect ratio (40 tall).
double quoteThumbWidth(double aspectRatio);

enum class ArrowSide { up, down, left, right };

struct QuotePopoverPlacement {
  QRectF box;
  ArrowSide side = ArrowSide::up;
  double arrowOffset = 0;
};
// Where the pop-over stands for a quote at `anchor` in a window of `window`; `measure` lays the
// text out at a width and answers its widest line and its height.
QuotePopoverPlacement placeQuotePopover(QSizeF window, QRectF anchor,
                                        const std::function<QSizeF(double width)>& measure);
// The pop-over's outline: a rounded body (radius 8) with its arrow on one side.
QPainterPath quotePopoverOuterPath(QRectF rect, ArrowSide side, double arrowOffset);

class QuoteStrip : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit QuoteStrip(QuoteStripValues values, QWidget* parent = nullptr);

  // Whether the quote of a message recorded this press as its own right press.
  static bool claimsPointer(quint64 pressNumber);
  // Tests drive the half-second guard of media opens.
  static void setClockForTesting(Clock clock);

  const QuoteStripValues& values() const { return m_values; }
  bool composerForm() const { return static_cast<bool>(m_values.onRemove); }
  bool hovered() const { return m_hovered; }
  bool previewOpen() const { return m_previewOpen; }
  QString shownText() const;
  // The remove control of the composer form.
  QWidget* removeButton() const { return m_remove; }
  // The pop-over while it shows.
  QWidget* popover() const { return m_popover; }

  bool hasHeightForWidth() const override { return !composerForm(); }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  void openPreview();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void onTap();
  void onSecondaryTap(QPoint globalPosition);
  int contentWidth(int width) const;
  int contentHeight(int width) const;

  QuoteStripValues m_values;
  bool m_hovered = false;
  bool m_previewOpen = false;
  std::optional<std::chrono::steady_clock::time_point> m_lastOpen;
  Qt::MouseButton m_pressed = Qt::NoButton;
  QWidget* m_remove = nullptr;
  QPointer<QWidget> m_popover;
};

}  // namespace norvalet::ui
