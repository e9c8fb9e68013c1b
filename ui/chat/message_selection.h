// Several messages of the open conversation chosen together: the selection itself, the texts and
// orders its actions use, and the toolbar that stands in the composer's place while it is active.
//
// States: inactive (no ids, `active` false) -> active (after begin or toggle) -> inactive (after
// end, or when the last id is toggled off). Ids of messages that left the list are kept for the
// count but ignored by every action; a recalled message is never selectable.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/app/models.h"

namespace norvalet::ui {

class MessageSelection {
 public:
  void begin(const QString& id);
  void end();
  void toggle(const QString& id);
  // Adds every id between a and b (both included) when both are in ordered.
  void selectRange(const QStringList& ordered, const QString& a, const QString& b);

  bool isActive() const { return !m_ids.isEmpty() || m_active; }
  const QList<QString>& ids() const { return m_ids; }
  bool contains(const QString& id) const { return m_ids.contains(id); }

 private:
  QList<QString> m_ids;  // in the order they were added
  bool m_active = false;
};

// The pane's use of a selection over its messages (oldest first), with the anchor of Shift.
class MessageSelectionModel {
 public:
  // "多选" of a message's menu.
  void beginWith(const MessageSummary& message);
  // A click on a row in selection mode; true when selection mode ended with it.
  bool toggle(const std::vector<Shared<MessageSummary>>& messages, const MessageSummary& message,
              bool shift);
  void end();

  const MessageSelection& selection() const { return m_selection; }
  const std::optional<QString>& anchor() const { return m_anchor; }
  // The selected messages still in the list, in list order.
  std::vector<Shared<MessageSummary>> selectedMessages(
      const std::vector<Shared<MessageSummary>>& messages) const;

 private:
  MessageSelection m_selection;
  std::optional<QString> m_anchor;
};

// The non-blank bodies, as they are, one per line.
QString selectedMessageText(const std::vector<Shared<MessageSummary>>& messages);
// Without recalled messages, by time and then by id.
std::vector<Shared<MessageSummary>> sortForwardMessages(std::vector<Shared<MessageSummary>> messages);

// "转发", "复制", "收藏", "删除", "更多" under the selection; each disabled without a selected
// message, "收藏" and "删除" also without their action.
class SelectionToolbar : public QWidget {
  Q_OBJECT

 public:
  enum class Action { forward, copy, favorite, remove, more };

  explicit SelectionToolbar(QWidget* parent = nullptr);
  void setAvailable(bool anySelected, bool canFavorite, bool canDelete);
  QAbstractButton* button(Action action) const;

 Q_SIGNALS:
  void triggered(norvalet::ui::SelectionToolbar::Action action);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<QAbstractButton*> m_buttons;
};

}  // namespace norvalet::ui
