// The left pane of the chats section: the search box and one list of conversation rows with the
// foldable pinned section. The list is a QListView over a model of entry keys ("conv-" + ID), so
// hover and selection follow the conversation, not the row number, when the list changes; rows
// are painted by a delegate. Every change goes through an action of the application state.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/conversations/conversation_entries.h"
#include "ui/conversations/conversation_search.h"

class QLabel;
class QScrollArea;
class QLineEdit;

class QHBoxLayout;

namespace norvalet::ui {

class AppState;

class ConversationListModel : public QAbstractListModel {
 public:
  static constexpr int KeyRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;
  void setEntries(std::vector<ConversationEntry> entries);
  const std::vector<ConversationEntry>& entries() const { return m_entries; }
  const ConversationEntry* entryAt(int row) const;
  int rowOfKey(const QString& key) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<ConversationEntry> m_entries;
};

class ConversationRowDelegate : public QStyledItemDelegate {
 public:
  ConversationRowDelegate(const ConversationListModel& model, QListView* view);

  void setHoveredKey(const QString& key) { m_hoveredKey = key; }
  const QString& hoveredKey() const { return m_hoveredKey; }
  void setSelectedId(std::optional<QString> id) { m_selectedId = std::move(id); }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintRow(QPainter& painter, const QRectF& box, const ConversationEntry& entry) const;
  void paintToggle(QPainter& painter, const QRectF& box, const ConversationEntry& entry) const;

  const ConversationListModel& m_model;
  QListView* m_view;
  QString m_hoveredKey;
  std::optional<QString> m_selectedId;
};

class ConversationListView : public QWidget {
 public:
  using SelectCallback = std::function<void(const QString& convId)>;

  ConversationListView(SharedList<ConversationSummary> conversations,
                       std::optional<QString> selectedId, SelectCallback onSelect,
                       QWidget* parent = nullptr);

  void setInputs(SharedList<ConversationSummary> conversations, std::optional<QString> selectedId);
  // Asks before clearing a history; a modal dialog unless a test installs its own answer.
  void setConfirmClear(std::function<bool(const QString& title)> confirm) {
    m_confirm = std::move(confirm);
  }

  QLineEdit* searchField() const { return m_search; }
  // The hits of the account's messages, favorites and moments below the rows; a message hit
  // opens its conversation through the selection callback and lands on the message there, as the
  // chat's own history search does, unless the openers name another way.
  ConversationSearchHits* searchHits() const { return m_hits; }
  void setSearchOpeners(ConversationSearchOpeners openers);
  // A control beside the search field (the new-conversation button).
  void addHeaderAction(QWidget* action);
  QListView* list() const { return m_list; }
  QLabel* emptyLabel() const { return m_empty; }
  const ConversationListModel& model() const { return m_model; }
  const QString& hoveredKey() const { return m_delegate->hoveredKey(); }
  bool collapsedPinned();

  void togglePinnedCollapsed();
  // The menu of a row, and what is done with its choice.
  std::vector<ConversationMenuEntry> menuEntries(const ConversationSummary& conversation);
  QCoro::Task<> runMenuChoice(Shared<ConversationSummary> conversation, QString choice);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QHBoxLayout* m_headerLayout = nullptr;
  AppState* state();
  void rebuild();
  void activate(const QModelIndex& index);
  QCoro::Task<> showRowMenu(Shared<ConversationSummary> conversation, QPoint globalPosition);
  void reportAnswer(const std::optional<QString>& answer);
  QCoro::Task<> landOn(QString convId, QString msgId);
  void placeHits();

  SharedList<ConversationSummary> m_conversations;
  std::optional<QString> m_selectedId;
  SelectCallback m_onSelect;
  std::function<bool(const QString&)> m_confirm;
  QString m_query;
  bool m_localCollapsed = false;
  QLineEdit* m_search;
  QListView* m_list;
  QLabel* m_empty;
  ConversationListModel m_model;
  ConversationRowDelegate* m_delegate;
  ConversationSearchHits* m_hits;
  QScrollArea* m_hitsArea;
};

}  // namespace norvalet::ui
