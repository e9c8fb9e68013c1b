#include "ui/app/app_state.h"

#include <algorithm>

#include "ui/app/reconcile.h"
#include "ui/diagnostics/ui_performance.h"

namespace norvalet::ui {
namespace {

template <size_t N>
QString enumText(const char* type, const char* const (&names)[N], int index) {
  return QStringLiteral("%1.%2").arg(QLatin1String(type), QLatin1String(names[index]));
}

constexpr const char* kSectionNames[] = {"chats", "contacts", "favorites", "discover"};

QString shortUserId(const QString& userId) {
  return userId.size() > 8 ? userId.left(8) : userId;
}

bool sameMembers(const std::vector<Shared<GroupMember>>& a,
                 const std::vector<Shared<GroupMember>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const GroupMember& x = *a[i];
    const GroupMember& y = *b[i];
    if (x.userId != y.userId || x.displayName != y.displayName || x.joinedEpoch != y.joinedEpoch ||
        x.leftEpoch != y.leftEpoch || x.isAdmin != y.isAdmin) {
      return false;
    }
  }
  return true;
}

}  // namespace

QString toString(AppAspect value) {
  static const char* const names[] = {"all",       "lifecycle", "shell",   "chat",
                                      "conversations", "contacts", "favorites", "moments",
                                      "avatars",   "rowEnvironment", "banner"};
  return enumText("AppAspect", names, static_cast<int>(value));
}

QString toString(AppPhase value) {
  static const char* const names[] = {"loading", "onboarding", "signedOut", "revoked",
                                      "locked",  "ready",      "failed"};
  return enumText("AppPhase", names, static_cast<int>(value));
}

QString toString(AppSection value) {
  return enumText("AppSection", kSectionNames, static_cast<int>(value));
}

QString toString(ConnectionPhase value) {
  static const char* const names[] = {"idle", "connecting", "connected", "waitingToReconnect",
                                      "stopped"};
  return enumText("ConnectionPhase", names, static_cast<int>(value));
}

QString toString(AppBannerKind value) {
  static const char* const names[] = {"notice", "danger", "success"};
  return enumText("AppBannerKind", names, static_cast<int>(value));
}

QString sectionName(AppSection section) {
  return QLatin1String(kSectionNames[static_cast<int>(section)]);
}

AppAspects AppAspects::every() {
  AppAspects all;
  for (int i = 0; i < kAppAspectCount; ++i) all |= static_cast<AppAspect>(i);
  return all;
}

AppState::AppState(Scheduler& scheduler, Shared<Identity> identity, AppPhase phase,
                   QObject* parent)
    : QObject(parent),
      m_scheduler(scheduler),
      m_performance(UIPerformance::instance()),
      m_phase(phase),
      m_identity(std::move(identity)) {
  qRegisterMetaType<AppAspects>();
}

AppState::~AppState() { m_bannerTimer.cancel(); }

void AppState::notify(AppAspects aspects) {
  aspects |= AppAspect::all;
  for (int i = 0; i < kAppAspectCount; ++i) {
    if (aspects.contains(static_cast<AppAspect>(i))) ++m_aspectVersions[i];
  }
  m_performance.count(QStringLiteral("state_notifications"));
  if (!m_disposed) Q_EMIT notified(aspects);
}

void AppState::notifyListeners() { notify(AppAspects::every()); }

TimePoint AppState::wallNow() const { return TimePoint{Micros(m_scheduler.wallClockMicros())}; }

void AppState::setPhase(AppPhase phase, std::optional<QString> failure) {
  if (phase == m_phase && failure == m_failure) return;
  m_phase = phase;
  m_failure = std::move(failure);
  notify({AppAspect::all});
}

void AppState::setIdentity(Shared<Identity> identity) {
  if (identity == m_identity) return;
  const std::optional<QString> before =
      m_identity ? std::optional<QString>(m_identity->userId) : std::nullopt;
  const std::optional<QString> after =
      identity ? std::optional<QString>(identity->userId) : std::nullopt;
  m_identity = std::move(identity);
  // A draft of one account must never be offered to another.
  if (before != after) m_momentDraft.reset();
  notify({AppAspect::all});
}

void AppState::setHasPreservedData(bool value) {
  if (value == m_hasPreservedData) return;
  m_hasPreservedData = value;
  notify({AppAspect::all});
}

void AppState::selectSection(AppSection section) {
  if (section == m_section) return;
  if (m_actions.flushDrafts) m_actions.flushDrafts();
  m_performance.page(sectionName(section));
  m_section = section;
  notify({AppAspect::shell});
  if (section == AppSection::chats && m_actions.markOpenConversationRead) {
    m_actions.markOpenConversationRead();
  }
}

void AppState::selectConversation(std::optional<QString> convId) {
  if (convId == m_selectedConversationId) return;
  if (m_actions.flushDrafts) m_actions.flushDrafts();
  m_selectedConversationId = convId;
  ++m_conversationEpoch;
  notify({AppAspect::all});
  if (convId && m_actions.openConversation) m_actions.openConversation(*convId);
}

void AppState::setSelectedPeer(std::optional<QString> userId) {
  if (userId == m_selectedPeerUserID) return;
  m_selectedPeerUserID = std::move(userId);
  notify({AppAspect::chat});
}

void AppState::setConnection(ConnectionPhase phase) {
  if (phase == m_connection) return;
  m_connection = phase;
  notify({AppAspect::shell});
}

void AppState::setForeground(bool value) {
  if (value == m_foreground) return;
  m_foreground = value;
  notify({AppAspect::shell});
}

void AppState::setConversations(SharedList<ConversationSummary> list) {
  auto next = reconcile<ConversationSummary>(
      m_conversations, list, [](const ConversationSummary& c) { return c.convId; },
      sameConversation);
  if (next == m_conversations) return;
  m_conversations = std::move(next);
  notify({AppAspect::shell, AppAspect::conversations, AppAspect::chat});
}

void AppState::setConversationDraft(const QString& convId, const QString& draft) {
  std::vector<Shared<ConversationSummary>> rows;
  rows.reserve(m_conversations->size());
  for (const auto& row : *m_conversations) {
    rows.push_back(row->convId == convId ? row->withDraft(draft) : row);
  }
  setConversations(makeList(std::move(rows)));
}

void AppState::setContacts(SharedList<ContactSummary> list) {
  auto next = reconcile<ContactSummary>(
      m_contactList, list, [](const ContactSummary& c) { return c.userId; }, sameContact);
  if (next == m_contactList) return;
  m_contactList = std::move(next);
  notify({AppAspect::contacts, AppAspect::conversations, AppAspect::chat,
          AppAspect::rowEnvironment});
}

void AppState::setFavorites(SharedList<FavoriteSummary> list) {
  m_favorites = makeList(std::vector<Shared<FavoriteSummary>>(*list));
  notify({AppAspect::favorites});
}

void AppState::setMoments(SharedList<MomentPost> list) {
  m_moments = makeList(std::vector<Shared<MomentPost>>(*list));
  notify({AppAspect::moments});
}

void AppState::setMomentPaging(std::optional<bool> hasMore, std::optional<bool> loading) {
  if (hasMore) m_momentsHasMore = *hasMore;
  if (loading) m_momentsLoading = *loading;
  notify({AppAspect::moments});
}

void AppState::setMomentActivities(SharedList<MomentActivity> list) {
  m_momentActivities = makeList(std::vector<Shared<MomentActivity>>(*list));
  notify({AppAspect::moments});
}

void AppState::setMomentActivityUnread(qint64 count) {
  if (count == m_momentActivityUnread) return;
  m_momentActivityUnread = count;
  notify({AppAspect::moments});
}

void AppState::setMomentReminderActor(std::optional<QString> userId) {
  if (userId == m_momentReminderActor) return;
  m_momentReminderActor = std::move(userId);
  notify({AppAspect::shell, AppAspect::moments});
}

void AppState::setGroupMembers(const QString& convId, SharedList<GroupMember> members) {
  const auto cached = m_groupMembers.find(convId);
  if (cached != m_groupMembers.end() && sameMembers(*cached->second, *members)) return;
  if (cached == m_groupMembers.end()) m_groupMemberOrder.push_back(convId);
  m_groupMembers[convId] = makeList(std::vector<Shared<GroupMember>>(*members));
  notify({AppAspect::conversations, AppAspect::chat, AppAspect::rowEnvironment});
}

void AppState::invalidateOtherGroupMembers(const QString& convId) {
  const bool othersCached = std::any_of(m_groupMembers.begin(), m_groupMembers.end(),
                                        [&](const auto& entry) { return entry.first != convId; });
  if (!othersCached) return;
  std::erase_if(m_groupMembers, [&](const auto& entry) { return entry.first != convId; });
  std::erase_if(m_groupMemberOrder, [&](const QString& id) { return id != convId; });
  notify({AppAspect::conversations, AppAspect::rowEnvironment});
}

void AppState::invalidateGroupMembers() {
  if (m_groupMembers.empty()) return;
  m_groupMembers.clear();
  m_groupMemberOrder.clear();
  notify({AppAspect::conversations, AppAspect::rowEnvironment});
}

void AppState::setMessages(SharedList<MessageSummary> list) {
  auto next = reconcile<MessageSummary>(
      m_messages, list, [](const MessageSummary& m) { return m.msgId; }, sameMessage);
  if (next == m_messages) return;
  m_performance.count(QStringLiteral("message_snapshot_changed"));
  m_messages = std::move(next);
  notify({AppAspect::chat});
}

void AppState::setHasOlderMessages(bool value) {
  if (value == m_hasOlderMessages) return;
  m_hasOlderMessages = value;
  notify({AppAspect::chat});
}

void AppState::setHistoryAnchor(bool anchored, std::optional<QString> highlight) {
  m_historyAnchored = anchored;
  m_highlight = std::move(highlight);
  notify({AppAspect::chat});
}

void AppState::clearHighlight() {
  if (!m_highlight) return;
  m_highlight.reset();
  notify({AppAspect::chat});
}

void AppState::setPeerTyping(const QString& convId, bool typing) {
  const bool before = peerIsTyping(convId);
  if (typing) {
    m_peerTyping[convId] = wallNow() + kTypingDuration;
  } else {
    m_peerTyping.erase(convId);
  }
  if (before != typing) notify({AppAspect::chat});
}

void AppState::setBanner(AppBanner banner, std::optional<std::chrono::milliseconds> duration) {
  // A condition that needs attention is not hidden by a passing notice.
  if (m_banner && m_banner->kind == AppBannerKind::danger && banner.kind != AppBannerKind::danger) {
    return;
  }
  m_bannerTimer.cancel();
  m_bannerTimer = ScheduledTimer();
  m_banner = std::move(banner);
  if (duration) m_bannerTimer = m_scheduler.schedule(*duration, [this] { dismissBanner(); });
  notify({AppAspect::banner});
}

void AppState::showBanner(const QString& text, bool danger) {
  if (danger) {
    setBanner({text, AppBannerKind::danger}, std::nullopt);
  } else {
    setBanner({text, AppBannerKind::notice}, kNoticeDuration);
  }
}

void AppState::showSuccess(const QString& text) {
  setBanner({text, AppBannerKind::success}, kSuccessDuration);
}

void AppState::dismissBanner() {
  m_bannerTimer.cancel();
  m_bannerTimer = ScheduledTimer();
  if (!m_banner) return;
  m_banner.reset();
  notify({AppAspect::banner});
}

void AppState::notifyProfileAssetChanged(const std::optional<QString>& userId) {
  // The avatar cache, once it exists, invalidates itself from this signal.
  if (!m_disposed) Q_EMIT profileAssetChanged(userId.value_or(QString()));
}

void AppState::notifyDeviceNamesChanged() {
  if (!m_disposed) Q_EMIT deviceNamesChanged();
}

void AppState::dispose() {
  m_bannerTimer.cancel();
  m_bannerTimer = ScheduledTimer();
  m_disposed = true;
}

Shared<ConversationSummary> AppState::selectedConversationSummary() const {
  if (!m_selectedConversationId) return nullptr;
  for (const auto& row : *m_conversations) {
    if (row->convId == *m_selectedConversationId) return row;
  }
  return nullptr;
}

bool AppState::selectedIsGroup() const {
  const auto summary = selectedConversationSummary();
  return summary && summary->isGroup;
}

std::optional<QString> AppState::selectedSendTargetID() const {
  if (selectedIsGroup()) return selectedConversationSummary()->convId;
  return m_selectedPeerUserID;
}

bool AppState::canSendText() const {
  return selectedIsGroup() ? bool(m_actions.sendGroupText) : bool(m_actions.sendText);
}

bool AppState::canSendImages() const {
  return selectedIsGroup() ? bool(m_actions.sendGroupImages) : bool(m_actions.sendImages);
}

bool AppState::canSendFile() const {
  return selectedIsGroup() ? bool(m_actions.sendGroupFile) : bool(m_actions.sendFile);
}

qint64 AppState::totalUnread() const {
  qint64 total = 0;
  for (const auto& row : *m_conversations) total += row->unreadCount;
  return total;
}

SharedList<ContactSummary> AppState::contacts() const {
  const std::optional<QString> own =
      m_identity ? std::optional<QString>(m_identity->userId) : std::nullopt;
  if (m_contactsCache && m_contactsCacheSource == m_contactList && m_contactsCacheOwnId == own) {
    return m_contactsCache;
  }
  std::vector<Shared<ContactSummary>> rows;
  for (const auto& row : *m_contactList) {
    if (!own || own->isEmpty() || row->userId != *own) rows.push_back(row);
  }
  m_contactsCacheSource = m_contactList;
  m_contactsCacheOwnId = own;
  m_contactsCache = makeList(std::move(rows));
  return m_contactsCache;
}

SharedList<GroupMember> AppState::groupMembersOf(const QString& convId) const {
  const auto found = m_groupMembers.find(convId);
  return found == m_groupMembers.end() ? nullptr : found->second;
}

std::shared_ptr<const GroupView> AppState::groupViewOf(const QString& convId) const {
  const auto found = m_groupViews.find(convId);
  return found == m_groupViews.end() ? nullptr : found->second;
}

bool AppState::peerIsTyping(const QString& convId) const {
  const auto found = m_peerTyping.find(convId);
  return found != m_peerTyping.end() && found->second > wallNow();
}

bool AppState::isFileTransferAssistant(const QString& convId) const {
  for (const auto& row : *m_conversations) {
    if (row->convId == convId) return isSelfConversation(*row);
  }
  return false;
}

bool AppState::isSelfConversation(const ConversationSummary& summary) const {
  if (!m_identity) return false;
  if (m_identity->selfConvId && !m_identity->selfConvId->isEmpty()) {
    return summary.convId.toLower() == m_identity->selfConvId->toLower();
  }
  if (m_identity->userId.isEmpty()) return false;
  return !summary.isGroup && summary.peerUserId == m_identity->userId;
}

QString AppState::displayNameOfUser(const QString& userId) const {
  if (userId.isEmpty()) return QString();
  if (m_identity && userId == m_identity->userId && !m_identity->username.isEmpty()) {
    return m_identity->username;
  }
  for (const auto& row : *m_contactList) {
    if (row->userId == userId && !row->displayName.isEmpty()) return row->displayName;
  }
  for (const QString& convId : m_groupMemberOrder) {
    for (const auto& member : *m_groupMembers.at(convId)) {
      if (member->userId == userId && !member->displayName.isEmpty()) return member->displayName;
    }
  }
  return shortUserId(userId);
}

QString AppState::displayNameOf(const ConversationSummary& summary) const {
  if (isSelfConversation(summary)) return QStringLiteral("文件传输助手");
  if (!summary.peerUserId || summary.peerUserId->isEmpty()) {
    return summary.title.isEmpty() ? QStringLiteral("会话") : summary.title;
  }
  for (const auto& row : *m_contactList) {
    if (row->userId == *summary.peerUserId) {
      if (!row->displayName.isEmpty()) return row->displayName;
      break;
    }
  }
  return summary.title.isEmpty() ? shortUserId(*summary.peerUserId) : summary.title;
}

QString AppState::conversationDisplayName(const QString& convId) const {
  for (const auto& row : *m_conversations) {
    if (row->convId == convId) return displayNameOf(*row);
  }
  return QStringLiteral("会话");
}

QString AppState::currentDisplayName(const QString& userId, const QString& fallback) const {
  if (m_identity && userId == m_identity->userId && !m_identity->username.isEmpty()) {
    return m_identity->username;
  }
  for (const auto& row : *m_contactList) {
    if (row->userId == userId && !row->displayName.isEmpty()) return row->displayName;
  }
  if (!fallback.isEmpty()) return fallback;
  return displayNameOfUser(userId);
}

SenderNames AppState::senderNames() const {
  return {[this](const QString& userId) { return displayNameOfUser(userId); },
          m_identity ? m_identity->username : QString()};
}

}  // namespace norvalet::ui
