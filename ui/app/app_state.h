// The one observable model of the user interface: the phase, the own identity, the selected
// section and conversation, the connection, the lists, the group caches, the open conversation's
// messages, typing marks, the history anchor, the banner and the action slots.
//
// The session controller is the only writer of lists and phases; screens read and call actions.
// Invariants: every list is unmodifiable and replaced as a whole, so readers compare lists (and
// rows) by identity; the per-aspect counters only grow, and the counter of `all` rises on every
// notification. Listeners (the `notified` signal, connected directly) run inside the mutator
// that notifies. Everything runs on the event loop; nothing locks.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/models.h"
#include "ui/async/scheduler.h"

namespace norvalet::ui {

class AccountSettingsController;
class UIPerformance;
struct GroupView;
struct MomentComposerDraft;

enum class AppAspect {
  all,
  lifecycle,
  shell,
  chat,
  conversations,
  contacts,
  favorites,
  moments,
  avatars,
  rowEnvironment,
  banner,
};
inline constexpr int kAppAspectCount = 11;

enum class AppPhase { loading, onboarding, signedOut, revoked, locked, ready, failed };
enum class AppSection { chats, contacts, favorites, discover };
enum class ConnectionPhase { idle, connecting, connected, waitingToReconnect, stopped };
enum class AppBannerKind { notice, danger, success };

QString toString(AppAspect value);
QString toString(AppPhase value);
QString toString(AppSection value);
QString toString(ConnectionPhase value);
QString toString(AppBannerKind value);
// "chats", "contacts", ...: the name a page record carries.
QString sectionName(AppSection section);

// A set of aspects.
class AppAspects {
 public:
  AppAspects() = default;
  AppAspects(std::initializer_list<AppAspect> aspects) {
    for (AppAspect aspect : aspects) m_bits |= bit(aspect);
  }
  bool contains(AppAspect aspect) const { return m_bits & bit(aspect); }
  AppAspects& operator|=(AppAspect aspect) {
    m_bits |= bit(aspect);
    return *this;
  }
  static AppAspects every();
  friend bool operator==(AppAspects, AppAspects) = default;

 private:
  static quint32 bit(AppAspect aspect) { return 1u << static_cast<int>(aspect); }
  quint32 m_bits = 0;
};

struct AppBanner {
  QString text;
  AppBannerKind kind = AppBannerKind::notice;
};

class AppState : public QObject {
  Q_OBJECT

 public:
  using AspectVersions = std::array<quint64, kAppAspectCount>;

  static constexpr auto kNoticeDuration = std::chrono::seconds(6);
  static constexpr auto kSuccessDuration = std::chrono::seconds(2);
  static constexpr auto kTypingDuration = std::chrono::seconds(6);

  explicit AppState(Scheduler& scheduler = QtScheduler::instance(),
                    Shared<Identity> identity = nullptr,
                    AppPhase phase = AppPhase::loading, QObject* parent = nullptr);
  ~AppState() override;

  // The slots, filled once by the session controller's start.
  AppActions& actions() { return m_actions; }
  const AppActions& actions() const { return m_actions; }

  AccountSettingsController* accountSettings() const { return m_accountSettings; }
  void setAccountSettings(AccountSettingsController* controller) { m_accountSettings = controller; }

  const AspectVersions& aspectVersions() const { return m_aspectVersions; }
  quint64 aspectVersion(AppAspect aspect) const {
    return m_aspectVersions[static_cast<size_t>(aspect)];
  }

  AppPhase phase() const { return m_phase; }
  const std::optional<QString>& failure() const { return m_failure; }
  const Shared<Identity>& identity() const { return m_identity; }
  bool hasPreservedData() const { return m_hasPreservedData; }
  AppSection section() const { return m_section; }
  const std::optional<QString>& selectedConversationId() const { return m_selectedConversationId; }
  ConnectionPhase connection() const { return m_connection; }
  const SharedList<ConversationSummary>& conversations() const { return m_conversations; }
  const SharedList<ContactSummary>& contactList() const { return m_contactList; }
  const SharedList<FavoriteSummary>& favorites() const { return m_favorites; }
  const std::optional<QString>& momentReminderActor() const { return m_momentReminderActor; }
  qint64 momentActivityUnread() const { return m_momentActivityUnread; }
  const SharedList<MomentActivity>& momentActivities() const { return m_momentActivities; }
  const SharedList<MomentPost>& moments() const { return m_moments; }
  bool momentsLoading() const { return m_momentsLoading; }
  bool momentsHasMore() const { return m_momentsHasMore; }
  const std::shared_ptr<const MomentComposerDraft>& momentDraft() const { return m_momentDraft; }
  void setMomentDraft(std::shared_ptr<const MomentComposerDraft> draft) {
    m_momentDraft = std::move(draft);
  }
  // The group views known so far; only the state's own setters may change them, so no caller
  // receives the container to write.
  const std::map<QString, std::shared_ptr<const GroupView>>& groupViews() const {
    return m_groupViews;
  }
  const std::map<QString, SharedList<GroupMember>>& groupMembers() const { return m_groupMembers; }
  bool hasOlderMessages() const { return m_hasOlderMessages; }
  quint64 conversationEpoch() const { return m_conversationEpoch; }
  bool foreground() const { return m_foreground; }
  const std::optional<QString>& selectedPeerUserID() const { return m_selectedPeerUserID; }
  const std::optional<QString>& selectedPeer() const { return m_selectedPeerUserID; }
  const SharedList<MessageSummary>& messages() const { return m_messages; }
  bool historyAnchored() const { return m_historyAnchored; }
  const std::optional<QString>& highlight() const { return m_highlight; }
  const std::optional<AppBanner>& banner() const { return m_banner; }

  // Mutators.
  void setPhase(AppPhase phase, std::optional<QString> failure = std::nullopt);
  void setIdentity(Shared<Identity> identity);
  void setHasPreservedData(bool value);
  void selectSection(AppSection section);
  void selectConversation(std::optional<QString> convId);
  void setSelectedPeer(std::optional<QString> userId);
  void setConnection(ConnectionPhase phase);
  void setForeground(bool value);
  void setConversations(SharedList<ConversationSummary> list);
  void setConversationDraft(const QString& convId, const QString& draft);
  void setContacts(SharedList<ContactSummary> list);
  void setFavorites(SharedList<FavoriteSummary> list);
  void setMoments(SharedList<MomentPost> list);
  void setMomentPaging(std::optional<bool> hasMore = std::nullopt,
                       std::optional<bool> loading = std::nullopt);
  void setMomentActivities(SharedList<MomentActivity> list);
  void setMomentActivityUnread(qint64 count);
  void setMomentReminderActor(std::optional<QString> userId);
  void setGroupMembers(const QString& convId, SharedList<GroupMember> members);
  void invalidateOtherGroupMembers(const QString& convId);
  void invalidateGroupMembers();
  void setMessages(SharedList<MessageSummary> list);
  void setHasOlderMessages(bool value);
  void setHistoryAnchor(bool anchored, std::optional<QString> highlight = std::nullopt);
  void clearHighlight();
  void setPeerTyping(const QString& convId, bool typing);
  void showBanner(const QString& text, bool danger = false);
  void showSuccess(const QString& text);
  void dismissBanner();
  // An empty ID means every user.
  void notifyProfileAssetChanged(const std::optional<QString>& userId);
  void notifyDeviceNamesChanged();
  void notifyListeners();
  void dispose();

  // Queries.
  Shared<ConversationSummary> selectedConversationSummary() const;
  bool selectedIsGroup() const;
  std::optional<QString> selectedSendTargetID() const;
  bool canSendText() const;
  bool canSendImages() const;
  bool canSendFile() const;
  qint64 totalUnread() const;
  // contactList without the own user; computed once per list and own ID.
  SharedList<ContactSummary> contacts() const;
  SharedList<GroupMember> groupMembersOf(const QString& convId) const;
  // The group-management views' cache; none when no view is loaded.
  std::shared_ptr<const GroupView> groupViewOf(const QString& convId) const;
  bool peerIsTyping(const QString& convId) const;
  bool isFileTransferAssistant(const QString& convId) const;
  QString displayNameOfUser(const QString& userId) const;
  QString displayNameOf(const ConversationSummary& summary) const;
  QString conversationDisplayName(const QString& convId) const;
  QString currentDisplayName(const QString& userId, const QString& fallback) const;
  // How message rows name their senders with this state's lists.
  SenderNames senderNames() const;

 Q_SIGNALS:
  void notified(norvalet::ui::AppAspects aspects);
  // An avatar or cover changed; an empty ID means every user.
  void profileAssetChanged(const QString& userId);
  void deviceNamesChanged();

 private:
  void notify(AppAspects aspects);
  void setBanner(AppBanner banner, std::optional<std::chrono::milliseconds> duration);
  bool isSelfConversation(const ConversationSummary& summary) const;
  TimePoint wallNow() const;

  Scheduler& m_scheduler;
  UIPerformance& m_performance;
  AppActions m_actions;
  AccountSettingsController* m_accountSettings = nullptr;
  AspectVersions m_aspectVersions{};
  AppPhase m_phase;
  std::optional<QString> m_failure;
  Shared<Identity> m_identity;
  bool m_hasPreservedData = false;
  AppSection m_section = AppSection::chats;
  std::optional<QString> m_selectedConversationId;
  ConnectionPhase m_connection = ConnectionPhase::idle;
  SharedList<ConversationSummary> m_conversations = makeList<ConversationSummary>();
  SharedList<ContactSummary> m_contactList = makeList<ContactSummary>();
  mutable SharedList<ContactSummary> m_contactsCache;
  mutable SharedList<ContactSummary> m_contactsCacheSource;
  mutable std::optional<QString> m_contactsCacheOwnId;
  SharedList<FavoriteSummary> m_favorites = makeList<FavoriteSummary>();
  std::optional<QString> m_momentReminderActor;
  qint64 m_momentActivityUnread = 0;
  SharedList<MomentActivity> m_momentActivities = makeList<MomentActivity>();
  SharedList<MomentPost> m_moments = makeList<MomentPost>();
  bool m_momentsLoading = false;
  bool m_momentsHasMore = true;
  std::shared_ptr<const MomentComposerDraft> m_momentDraft;
  std::map<QString, std::shared_ptr<const GroupView>> m_groupViews;
  // Insertion order matters to the display-name lookup, so the order is kept beside the map.
  std::map<QString, SharedList<GroupMember>> m_groupMembers;
  std::vector<QString> m_groupMemberOrder;
  bool m_hasOlderMessages = true;
  quint64 m_conversationEpoch = 0;
  bool m_foreground = true;
  std::optional<QString> m_selectedPeerUserID;
  SharedList<MessageSummary> m_messages = makeList<MessageSummary>();
  std::map<QString, TimePoint> m_peerTyping;
  bool m_historyAnchored = false;
  std::optional<QString> m_highlight;
  std::optional<AppBanner> m_banner;
  ScheduledTimer m_bannerTimer;
  bool m_disposed = false;
};

}  // namespace norvalet::ui

Q_DECLARE_METATYPE(norvalet::ui::AppAspects)
