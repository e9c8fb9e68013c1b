// "@" mentions in a group's composer: the text rules (the query being typed, the members that
// match it, inserting a pick, keeping the mentioned set in step with the text) and the panel
// that lists the candidates above the caret. The panel takes no keys; whoever shows it moves
// its highlight.
#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QSet>
#include <QVector>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/models.h"

class QScrollArea;

namespace norvalet::ui {

struct MentionQuery {
  int atIndex = 0;
  QString typed;
  bool operator==(const MentionQuery&) const = default;
};

struct MentionInsertResult {
  QString newText;
  int caret = 0;
};

// The "@" at or before the caret and what follows it up to the caret, unless that holds white
// space.
std::optional<MentionQuery> activeMentionQuery(const QString& text, int caret);
// Current members other than the user whose name contains the query, ignoring case, in order.
QVector<GroupMember> filterMentionCandidates(const QVector<GroupMember>& members,
                                             const QString& query, const QString& ownUserId);
// Replaces "@" and the query with "@", the name and a space; the caret follows the space.
MentionInsertResult insertMention(const QString& text, const MentionQuery& query,
                                  const GroupMember& member);
// The mentioned ids whose "@name " is still in the text.
QSet<QString> retainMentions(const QSet<QString>& mentioned, const QHash<QString, QString>& names,
                             const QString& text);

class MentionPickerRow;

class MentionPickerPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 170;
  static constexpr int kRowHeight = 32;
  static constexpr int kVisibleRows = 7;
  static constexpr int kInset = 4;
  static constexpr int kArrowHeight = 7;

  MentionPickerPanel(QVector<GroupMember> candidates, int highlighted,
                     std::function<void(const GroupMember&)> onPick, QWidget* parent = nullptr);

  // The panel's height for count candidates, arrow included.
  static int heightFor(int count);

  void setCandidates(QVector<GroupMember> candidates, int highlighted);
  void setHighlighted(int highlighted);
  int highlighted() const { return m_highlighted; }
  int hovered() const { return m_hovered; }
  const QVector<GroupMember>& candidates() const { return m_candidates; }
  QList<QAbstractButton*> rows() const;
  // The list's scroll offset in pixels.
  int scrollOffset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class MentionPickerRow;
  void rebuild();
  void revealHighlight();
  void setHovered(int row, bool entered);

  QVector<GroupMember> m_candidates;
  int m_highlighted;
  int m_hovered = -1;
  std::function<void(const GroupMember&)> m_onPick;
  QScrollArea* m_scroll;
  QWidget* m_list;
};

}  // namespace norvalet::ui
