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

 Q_SIGNALS:
  void userScrolled();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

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
};

}  // namespace norvalet::ui
