#include "ui/shell/section_table.h"

#include <QPointer>
#include <QStackedLayout>
#include <vector>

#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_pane.h"
#include "ui/chat/chat_view.h"
#include "ui/contacts/contacts_screens.h"
#include "ui/contacts/new_conversation.h"
#include "ui/conversations/conversation_list.h"
#include "ui/favorites/favorite_dialogs.h"
#include "ui/favorites/favorites_view.h"
#include "ui/moments/discover_view.h"
#include "ui/shell/resizable_pane.h"

namespace norvalet::ui {
namespace {

// The chats section of a narrow window: the list or the chat, each the full width, never both.
// The list stands while it is requested or no conversation is selected.
class NarrowChats : public QWidget {
 public:
  NarrowChats(AppState& state, QWidget* list, QWidget* detail, bool listRequested)
      : m_state(&state), m_list(list), m_detail(detail), m_listRequested(listRequested) {
    m_layer = new QStackedLayout(this);
    m_layer->setContentsMargins(0, 0, 0, 0);
    m_layer->addWidget(list);
    m_layer->addWidget(detail);
    connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
    sync();
  }

 private:
  void sync() {
    if (!m_state) return;
    const bool showList = m_listRequested || !m_state->chat().selectedConversationId();
    m_layer->setCurrentWidget(showList ? m_list : m_detail);
  }

  QPointer<AppState> m_state;
  QStackedLayout* m_layer;
  QWidget* m_list;
  QWidget* m_detail;
  bool m_listRequested;
};

// Opening a chat puts the keys where one types: into the composer of the chat shown for it, once
// it is there (a narrow window builds it after the event that chose it), a few loop turns at most.
void focusComposerOf(QPointer<QWidget> window, QString convId, int turns = 4) {
  QMetaObject::invokeMethod(
      window,
      [window, convId, turns] {
        if (!window) return;
        for (ChatView* chat : window->findChildren<ChatView*>()) {
          if (chat->isVisible() && chat->conversationId() == convId) {
            chat->composer()->editor()->setFocus(Qt::OtherFocusReason);
            return;
          }
        }
        if (turns > 0) focusComposerOf(window, convId, turns - 1);
      },
      Qt::QueuedConnection);
}

QWidget* buildChats(SectionHost& host) {
  AppState& state = host.sectionState();
  QPointer<AppState> watched(&state);
  // The list, known to its own callback once it is made.
  auto made = std::make_shared<QPointer<QWidget>>();
  auto* list = new ConversationListView(
      state.chat().conversations(), state.chat().selectedConversationId(),
      [&host, watched, made](const QString& convId) {
        if (!watched) return;
        watched->chat().selectConversation(convId);
        host.setListRequested(false);
        if (*made) focusComposerOf((*made)->window(), convId);
      });
  *made = list;
  list->addHeaderAction(new NewConversationButton(newConversationActions(state), list));
  ConversationSearchOpeners openers;
  openers.favorite = [watched](QWidget* context, const FavoriteSummary& favorite) {
    if (watched) showFavoritePreview(context, *watched, favorite);
  };
  openers.moment = [watched](QWidget* context, const MomentPost& post) {
    if (watched) showMomentHit(context, watched->displayNameOfUser(post.authorUserId), post);
  };
  list->setSearchOpeners(std::move(openers));
  QObject::connect(&state, &AppState::notified, list, [list, watched](AppAspects) {
    if (watched)
      list->setInputs(watched->chat().conversations(), watched->chat().selectedConversationId());
  });
  if (host.narrow()) {
    auto* detail = new ChatPane(state, host.sectionPreferences(), nullptr,
                                [&host] { host.setListRequested(true); });
    return new NarrowChats(state, list, detail, host.listRequested());
  }
  auto* pane = new ResizablePane(list, new ChatPane(state, host.sectionPreferences()));
  pane->setPreferences(host.sectionPreferences());
  return pane;
}

QWidget* buildContacts(SectionHost& host) {
  // The wide layout splits the list and the detail with the chats' resizable divider.
  AppPreferences* preferences = host.sectionPreferences();
  return makeContactsScreen(host.sectionState(), host.narrow(),
                            [preferences](QWidget* list, QWidget* detail) -> QWidget* {
                              auto* pane = new ResizablePane(list, detail);
                              pane->setPreferences(preferences);
                              return pane;
                            });
}

QWidget* buildFavorites(SectionHost& host) {
  AppPreferences* preferences = host.sectionPreferences();
  return new FavoritesView(host.sectionState(), host.narrow(),
                           [preferences](QWidget* sidebar, QWidget* results) -> QWidget* {
                             auto* pane = new ResizablePane(sidebar, results);
                             pane->setPreferences(preferences);
                             return pane;
                           });
}

QWidget* buildDiscover(SectionHost& host) {
  return new DiscoverView(host.sectionState(), host.narrow());
}

}  // namespace

std::span<const SectionEntry> sectionTable() {
  static const std::vector<SectionEntry> table = {
      {AppSection::chats, QStringLiteral("聊天"), AppIcon::chat, &buildChats},
      {AppSection::contacts, QStringLiteral("通讯录"), AppIcon::personCircle, &buildContacts},
      {AppSection::favorites, QStringLiteral("收藏"), AppIcon::favorites, &buildFavorites},
      {AppSection::discover, QStringLiteral("发现"), AppIcon::moments, &buildDiscover},
  };
  return table;
}

const SectionEntry& sectionEntry(AppSection section) {
  for (const SectionEntry& entry : sectionTable()) {
    if (entry.section == section) return entry;
  }
  // Every section has a row; the first stands in should the enum ever outgrow the table.
  return sectionTable().front();
}

}  // namespace norvalet::ui
