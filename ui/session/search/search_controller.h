// Search and chat history: the full-text search of messages (everywhere or in one conversation)
// and the paged history of one conversation by text, category and day. Both hand their answers
// to the caller and change no state; a failure is a banner and an empty answer. (Locating one
// message of the history is the conversations' own, as it turns the open conversation into a
// window around it.)
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"

namespace norvalet::ui {

class SearchController {
 public:
  explicit SearchController(SessionContext& context) : m_ctx(context) {}
  SearchController(const SearchController&) = delete;
  SearchController& operator=(const SearchController&) = delete;

  void install(AppActions& actions);

  QCoro::Task<std::vector<MessageSearchHit>> searchMessages(QString query,
                                                            std::optional<QString> convId);
  // The moments posts whose text matches; a blank query asks nothing.
  QCoro::Task<std::vector<MomentPost>> searchMoments(QString query);
  // One page, newest first; a page shorter than 100 is the last.
  QCoro::Task<SharedList<MessageSummary>> chatHistory(QString convId, ChatHistoryQuery query);

 private:
  SessionContext& m_ctx;
};

}  // namespace norvalet::ui
