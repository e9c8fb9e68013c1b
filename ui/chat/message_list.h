// The chat's message list: virtualised and laid out from the bottom, so offset 0 shows the newest
// message and a larger offset reads further back.
//
// State: the rows (one per message, index 0 the newest), the height of each row (measured once
// built, an estimate before; RowHeights), the offset, and the row widgets, which exist only for
// the rows in the viewport and a margin above and below it. Invariants after every layout pass:
// a built row's widget matches its row's signature (message object, separator, highlight, the
// quoted message as loaded) and its height is the measured one; no widget exists outside the
// built range; the offset lies in [0, maximumOffset()]. A row whose signature is unchanged keeps its widget across setRows, so a
// change of one message rebuilds exactly one row. Heights are cached by (signature, width).
//
// Offsets move for three reasons, and only the first is reported: the user (wheel, scrollbar,
// keys: userScrolled), the owner's own jumps (jumpTo, animateToRow), and the list keeping the view
// still while rows below the viewport get measured. Steps that must wait until the rows are laid
// out and painted go through afterFrame.
//
// The keyboard: the list keeps the focus itself and a current row (a message ID, none until the
// list first takes the focus), which the arrows, Home, End and the page keys move and bring into
// view; Enter and the menu keys (Menu, Shift+F10) report the current message to the owner. The
// current row survives rebuilds and paging by its ID; when its message leaves, the row that took
// its place becomes current. The focus ring marks the current row (focus_part.h) and a screen
// reader hears it as the focused item of the list, whose items it reads in the order the screen
// shows them, top to bottom.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"
#include "ui/chat/row_heights.h"

namespace norvalet::ui {

struct MessageRowInputs {
  Shared<MessageSummary> message;
  bool separator = false;  // a time separator above the message
  bool highlighted = false;
  Shared<MessageSummary> quoted;  // the loaded message a quote refers to

  // The row's signature: its widget is built again only when this changes.
  friend bool operator==(const MessageRowInputs& a, const MessageRowInputs& b) {
    return a.message == b.message && a.separator == b.separator &&
           a.highlighted == b.highlighted && a.quoted == b.quoted;
  }
};

class MessageListView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using RowBuilder = std::function<QWidget*(const MessageRowInputs& row, QWidget* parent)>;

  static constexpr int kPadding = 8;        // space above and below the rows
  static constexpr int kBuildMargin = 400;  // rows built beyond the viewport's edges
  static constexpr int kEstimatedRowHeight = 60;

  explicit MessageListView(RowBuilder builder, QWidget* parent = nullptr);

  // messages oldest first, as the application state holds them.
  void setRows(SharedList<MessageSummary> messages, const std::optional<QString>& highlight);
  int rowCount() const { return static_cast<int>(m_rows.size()); }

  double offset() const { return m_offset; }
  double maximumOffset() const;
  // The owner's jump, clamped; never reported as a user scroll.
  void jumpTo(double offset);
  // Moves over durationMs until the row's centre is at the viewport's centre; the target follows
  // the heights measured on the way, so the row ends centred.
  void animateToRow(int index, int durationMs);
  bool animating() const { return m_animation.state() == QAbstractAnimation::Running; }
  // Whether the viewport has a size the rows can be laid out in.
  bool laidOut() const;

  // The row index (0 the newest) of a message, or none.
  std::optional<int> indexOf(const QString& msgId) const;
  // The widget of a built row.
  QWidget* builtRow(const QString& msgId) const;
  // A built row's box in viewport coordinates.
  std::optional<QRect> rowRect(const QString& msgId) const;
  // The offset that puts the row's centre at the viewport's centre, from the heights known now.
  double centringOffset(int index) const;
  // The built row whose top edge lies in the viewport and is lowest on screen.
  std::optional<QString> lowestRowWithTopInView() const;

  // A built row's content changed its size by itself: measure it again.
  void remeasure(const QString& msgId);
  // What a built row shows changed beyond its signature (a transcript card came): build it again.
  void rebuild(const QString& msgId);

  // Rows built since the list was made (widgets created, not reused).
  int rowsBuilt() const { return m_rowsBuilt; }
  int builtRowCount() const { return static_cast<int>(m_built.size()); }

  // Runs `step` once the rows are laid out and painted; at once on a later loop turn when the
  // list is not on screen. The step itself re-checks whatever it relies on.
  void afterFrame(std::function<void()> step);

  // The row the keyboard is on, none before the list first took the focus.
  const std::optional<QString>& currentMessage() const { return m_current; }
  // Makes the message's row current and brings it into view; false when the list has no such row.
  bool setCurrentMessage(const QString& msgId);
  // The built rows from the top of the viewport down, as a reader meets them.
  std::vector<QWidget*> builtRowsTopDown() const;
  // The built row of a widget inside it, or none.
  std::optional<QString> rowOfWidget(const QWidget* widget) const;

 Q_SIGNALS:
  void userScrolled();
  // Enter on the current row.
  void rowActivated(const QString& msgId);
  // The menu keys on the current row.
  void rowMenuRequested(const QString& msgId);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Built {
    QWidget* widget = nullptr;
    MessageRowInputs inputs;
  };
  struct CachedHeight {
    MessageRowInputs inputs;
    int width = 0;
    int height = 0;
  };

  void setOffsetInternally(double offset);
  void syncScrollBar();
  void layOutRows();
  // Builds and measures the rows of the current range; answers whether a height changed.
  bool buildRange(int first, int last);
  int measure(QWidget* widget) const;
  std::pair<int, int> rangeFor(double offset) const;
  void placeRows();
  void flushAfterFrame();
  // Scrolls the least that shows the whole row (its top, when it is taller than the viewport);
  // answers whether the offset moved.
  bool revealRow(int index);
  bool rowInView(int index, bool whole) const;
  // The lowest or the highest row wholly in view (else partly in view).
  std::optional<int> edgeRowInView(bool lowest) const;
  // The row the keys start from: the current one while it is on screen, else the lowest or the
  // highest row in view.
  std::optional<int> keyStartRow(bool fromBelow) const;
  void moveCurrentTo(int index);
  // The list's keys, pressed in the list or (`from`) in a control inside one of its rows;
  // answers whether the list took the key.
  bool handleKey(QKeyEvent* event, QWidget* from);
  void currentChanged();
  void announceCurrent();

  RowBuilder m_builder;
  SharedList<MessageSummary> m_messages;
  std::optional<QString> m_highlight;
  bool m_rowsSet = false;
  std::vector<MessageRowInputs> m_rows;  // index 0 the newest
  QHash<QString, int> m_index;
  RowHeights m_heights;
  QHash<QString, CachedHeight> m_heightCache;
  QHash<QString, Built> m_built;
  double m_offset = 0;
  int m_internal = 0;  // depth of offset changes the list makes itself
  int m_rowsBuilt = 0;
  int m_lastWidth = -1;
  QVariantAnimation m_animation;
  double m_animationStart = 0;
  int m_animationRow = 0;
  std::vector<std::function<void()>> m_afterFrame;
  bool m_afterFramePosted = false;
  std::optional<QString> m_current;
};

}  // namespace norvalet::ui
