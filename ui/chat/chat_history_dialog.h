// The search through one conversation's stored history: a query, one category (files, media,
// links) and one calendar day narrow it; pages of results come newest first; a click on a result
// jumps to that message in the chat.
//
// Searches are numbered: each edit or filter change starts a new one (reset), and only the latest
// may apply its page; a next page is ignored while any search runs. One locate at a time. Nothing
// is applied after the dialog is gone.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "ui/app/app_actions.h"
#include "ui/app/models.h"

class QAbstractButton;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norvalet::ui {

enum class ChatHistoryCategory { all, files, media, links };
QString chatHistoryCategoryValue(ChatHistoryCategory category);
QString chatHistoryCategoryLabel(ChatHistoryCategory category);

// The dialog asks the state's chat-history slot with exactly its question.
using ChatHistorySearch = ChatHistoryQuery;

struct ChatHistoryActions {
  std::function<QCoro::Task<SharedList<MessageSummary>>(const QString& convId,
                                                        const ChatHistorySearch& search)>
      chatHistory;
  std::function<QCoro::Task<std::optional<QString>>(const QString& convId, const QString& msgId)>
      locateMessage;
  std::function<void(const QString& text)> showBanner;
  std::function<QString(const QString& userId)> displayNameOfUser;
};

// The local midnight that starts the day and the one that starts the next: a day with a change of
// summer time is 23 or 25 hours long.
std::pair<QDateTime, QDateTime> localDayBounds(QDate day);
// "2024年3月5日 09:07".
QString chatHistoryTimestamp(const QDateTime& time);
QString chatHistoryBodyText(const MessageSummary& message);
// The first existing thumbnail (else local file) of an image message; none otherwise.
std::optional<QString> chatHistoryThumbnailPath(const MessageSummary& message);
// "日期", or "3月5日".
QString chatHistoryDateLabel(const std::optional<QDate>& day);

class ChatHistoryDialog : public QWidget {
 public:
  static constexpr int kPageSize = 100;

  // `pickDate` answers the chosen day or none; a calendar dialog unless a test gives its own.
  ChatHistoryDialog(ChatHistoryActions actions, QString convId, QString displayName,
                    std::function<void()> onClose,
                    std::function<std::optional<QDate>(QWidget*, QDate)> pickDate = {},
                    QWidget* parent = nullptr);

  QLineEdit* searchField() const { return m_field; }
  QAbstractButton* categoryButton(ChatHistoryCategory category) const;
  QAbstractButton* dateButton() const;
  QAbstractButton* allButton() const;
  QAbstractButton* clearButton() const;
  QAbstractButton* moreButton() const { return m_more; }
  const std::vector<Shared<MessageSummary>>& results() const { return m_results; }
  bool loading() const { return m_loading; }
  bool hasMore() const { return m_hasMore; }
  const std::optional<QString>& locatingId() const { return m_locatingId; }
  // The text of the empty body, none while results or the ring show.
  std::optional<QString> placeholder() const { return m_placeholder; }
  // The rows shown, in order.
  std::vector<QAbstractButton*> rows() const;

  void setCategory(ChatHistoryCategory category);
  void setDate(std::optional<QDate> day);
  void clearFilters();
  QCoro::Task<> search(bool reset);
  QCoro::Task<> locate(Shared<MessageSummary> message);

 private:
  void rebuildFilters();
  void rebuildBody();
  bool filtered() const;

  ChatHistoryActions m_actions;
  QString m_convId;
  QString m_displayName;
  std::function<void()> m_onClose;
  std::function<std::optional<QDate>(QWidget*, QDate)> m_pickDate;
  ChatHistoryCategory m_category = ChatHistoryCategory::all;
  std::optional<QDate> m_date;
  std::vector<Shared<MessageSummary>> m_results;
  bool m_loading = false;
  bool m_hasMore = false;
  quint64 m_generation = 0;
  std::optional<QString> m_locatingId;
  std::optional<QString> m_placeholder;
  QLineEdit* m_field;
  QAbstractButton* m_clear;
  std::vector<std::pair<ChatHistoryCategory, QPushButton*>> m_categories;
  QPushButton* m_dateButton;
  QPushButton* m_all;
  QScrollArea* m_scroll;
  QAbstractButton* m_more = nullptr;
};

// Opens the dialog window-modal over `parent`'s window and returns at once.
void showChatHistoryDialog(QWidget* parent, ChatHistoryActions actions, const QString& convId,
                           const QString& displayName);

}  // namespace norvalet::ui
