// Which actions a message's menu offers: decided from the message alone (its kind, attachments,
// direction and age) and from what the application state offers, with no widget involved, so
// that every combination is a row of a table in the tests.
#pragma once

#include <QString>
#include <vector>

#include "ui/app/models.h"

namespace norvalet::ui {

class AppState;

// In the order the menu knows them; a group lists its members in its own order.
enum class MessageAction {
  recognize,
  copy,
  forward,
  favorite,
  remove,
  select,
  quote,
  recall,
  remind,
  readAloud,
  edit,
  openInViewer,
  saveAs,
  reveal,
};

// What the application state offers the menu at the moment it opens.
struct MessageMenuOffers {
  bool addFavorite = false;
  bool recallMessage = false;
  bool deleteMessages = false;
  // Text can be sent and a send target is selected.
  bool canQuote = false;
  TimePoint now{};

  static MessageMenuOffers of(const AppState& state, TimePoint now);
};

// The row's label: "提取文字" for recognising an image, "转文字" for any other message.
QString messageActionLabel(MessageAction action, const MessageSummary& message);

// The menu's three groups, each possibly empty. Nothing at all for a recalled message or while
// the pane selects messages.
std::vector<std::vector<MessageAction>> messageMenuGroups(const MessageSummary& message,
                                                          const MessageMenuOffers& offers,
                                                          bool selecting = false);

// The one-line text a quote of the message shows (and a reminder names it by).
QString messageQuotePreview(const MessageSummary& message);

}  // namespace norvalet::ui
