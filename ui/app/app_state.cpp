/*
 * Turns each change of application state into counted notifications per aspect, and resolves the
 * names that need both the identity and the slices. The plain setters return early when the value
 * is the same; otherwise they store it and call notify, which raises the counters before it emits,
 * so a listener finds the new value and the new count together. Slices take the same path through
 * StateSlice. After dispose the counters still rise, but no signal goes out.
 */
#include "ui/app/app_state.h"

#include "ui/media/profile_avatar_cache.h"

#include "ui/diagnostics/ui_performance.h"

namespace norvalet::ui {
namespace {

// The index is used as it comes, so a name table must follow the declaration order of its enum and
// cover every enumerator. AppPhase::locked has index 4 and becomes "AppPhase.locked".
template <size_t N>
QString enumText(const char* type, const char* const (&names)[N], int index) {
  return QStringLiteral("%1.%2").arg(QLatin1String(type), QLatin1String(names[index]));
}

// Shared by toString and sectionName, so "AppSection.contacts" and the page name "contacts" cannot
// drift apart.
constexpr const char* kSectionNames[] = {"chats", "contacts", "favorites", "discover"};

QString shortUserId(const QString& userId) {
  return userId.size() > 8 ? userId.left(8) : userId;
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

// Relies on the enumerators running from 0 without gaps: with a count of 11, bits 0 to 10 are set.
// An aspect added to the enum needs kAppAspectCount raised with it, or it is left out here and in
// the counters.
AppAspects AppAspects::every() {
  AppAspects all;
  for (int i = 0; i < kAppAspectCount; ++i) all |= static_cast<AppAspect>(i);
  return all;
}

void StateSlice::notify(AppAspects aspects) { m_state.notify(aspects); }

TimePoint StateSlice::wallNow() const { return m_state.wallNow(); }

AppState::AppState(Scheduler& scheduler, Shared<Identity> identity, AppPhase phase,
                   QObject* parent)
    : QObject(parent),
      m_scheduler(scheduler),
      m_performance(UIPerformance::instance()),
      m_phase(phase),
      m_identity(std::move(identity)) {
  qRegisterMetaType<AppAspects>();
}

// The banner callback captures this, so its timer has to be cancelled before the members go.
AppState::~AppState() {
  m_bannerTimer.cancel();
  if (m_avatars) m_avatars->dispose();
}

ProfileAvatarCache& AppState::avatars() {
  if (!m_avatars) {
    // The slot is read whenever the cache calls this function, not when the cache is built, so a
    // cache made before the slots are filled can still find them. The resolver returned holds its
    // own copy of the lookup.
    m_avatars = std::make_unique<ProfileAvatarCache>([this]() -> AvatarPathResolver {
      const auto& lookup = m_actions.profileAssetPath;
      if (!lookup) return {};
      return [lookup](const QString& userId) { return lookup(userId, QStringLiteral("avatar")); };
    });
    connect(m_avatars.get(), &ProfileAvatarCache::changed, this,
            [this] { notify({AppAspect::avatars}); });
    // The cache is the context object of this connection, so the connection ends with the cache.
    connect(this, &AppState::profileAssetChanged, m_avatars.get(), [this](const QString& userId) {
      m_avatars->invalidate(userId.isEmpty() ? std::nullopt : std::optional<QString>(userId));
    });
  }
  return *m_avatars;
}

// The aspect `all` is added to whatever the caller names: {shell} raises counters 0 and 2 by one
// each.
void AppState::notify(AppAspects aspects) {
  aspects |= AppAspect::all;
  for (int i = 0; i < kAppAspectCount; ++i) {
    // The counters must move before the signal, because a scoped view decides in its handler
    // whether to rebuild by comparing them.
    if (aspects.contains(static_cast<AppAspect>(i))) ++m_aspectVersions[i];
  }
  m_performance.count(QStringLiteral("state_notifications"));
  if (!m_disposed) Q_EMIT notified(aspects);
}

void AppState::notifyListeners() { notify(AppAspects::every()); }

TimePoint AppState::wallNow() const { return TimePoint{Micros(m_scheduler.wallClockMicros())}; }

// A new failure in the same phase is a change too, and leaving out the failure clears the earlier
// one.
void AppState::setPhase(AppPhase phase, std::optional<QString> failure) {
  if (phase == m_phase && failure == m_failure) return;
  m_phase = phase;
  m_failure = std::move(failure);
  notify({AppAspect::all});
}

void AppState::setIdentity(Shared<Identity> identity) {
  if (identity == m_identity) return;
  // Both user IDs are taken before the identity is replaced. No identity counts as a value of its
  // own, so going from a user to none drops the draft, while a new identity object with the same
  // user ID keeps it.
  const std::optional<QString> before =
      m_identity ? std::optional<QString>(m_identity->userId) : std::nullopt;
  const std::optional<QString> after =
      identity ? std::optional<QString>(identity->userId) : std::nullopt;
  m_identity = std::move(identity);
  // A draft of one account must never be offered to another.
  if (before != after) m_moments.setMomentDraft(nullptr);
  notify({AppAspect::all});
}

void AppState::setHasPreservedData(bool value) {
  if (value == m_hasPreservedData) return;
  m_hasPreservedData = value;
  notify({AppAspect::all});
}

// Drafts are flushed while the old section is still selected. Marking as read comes last, when
// m_section is already chats and the listeners have run.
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

void AppState::setConnection(ConnectionPhase phase) {
  if (phase == m_connection) return;
  m_connection = phase;
  notify({AppAspect::shell});
}

void AppState::setConnectionCertificateFails(bool fails) {
  if (fails == m_connectionCertificateFails) return;
  m_connectionCertificateFails = fails;
  notify({AppAspect::shell});
}

void AppState::setForeground(bool value) {
  if (value == m_foreground) return;
  m_foreground = value;
  notify({AppAspect::shell});
}

void AppState::setBanner(AppBanner banner, std::optional<std::chrono::milliseconds> duration) {
  // A condition that needs attention is not hidden by a passing notice.
  if (m_banner && m_banner->kind == AppBannerKind::danger && banner.kind != AppBannerKind::danger) {
    return;
  }
  // Without this the previous banner's deadline would dismiss the new one: a notice shown at 5 s,
  // after one shown at 0 s, must last until 11 s and not 6 s.
  m_bannerTimer.cancel();
  m_bannerTimer = ScheduledTimer();
  m_banner = std::move(banner);
  // Without a duration no timer is set, and the banner stays until it is dismissed or replaced by
  // another danger.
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

// Serves both as the timer's callback and as the direct call; with no banner showing it notifies
// nobody.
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

// A self-conversation ID in the identity decides alone, ignoring case. Only without one does a
// non-group conversation whose peer is the own user count.
bool AppState::isSelfConversation(const ConversationSummary& summary) const {
  if (!m_identity) return false;
  if (m_identity->selfConvId && !m_identity->selfConvId->isEmpty()) {
    return summary.convId.toLower() == m_identity->selfConvId->toLower();
  }
  // An empty own ID would otherwise match a peer ID that is present but empty.
  if (m_identity->userId.isEmpty()) return false;
  return !summary.isGroup && summary.peerUserId == m_identity->userId;
}

QString AppState::displayNameOfUser(const QString& userId) const {
  if (userId.isEmpty()) return QString();
  if (m_identity && userId == m_identity->userId && !m_identity->username.isEmpty()) {
    return m_identity->username;
  }
  if (auto name = m_contacts.displayNameOf(userId)) return *name;
  if (auto name = m_groups.memberDisplayName(userId)) return *name;
  return shortUserId(userId);
}

// Group member names are not consulted here: after the contact name come the title and then the
// first eight characters of the peer ID.
QString AppState::displayNameOf(const ConversationSummary& summary) const {
  if (isSelfConversation(summary)) return QStringLiteral("文件传输助手");
  if (!summary.peerUserId || summary.peerUserId->isEmpty()) {
    return summary.title.isEmpty() ? QStringLiteral("会话") : summary.title;
  }
  // The first row of the peer decides, even when its name is empty.
  for (const auto& row : *m_contacts.contactList()) {
    if (row->userId == *summary.peerUserId) {
      if (!row->displayName.isEmpty()) return row->displayName;
      break;
    }
  }
  return summary.title.isEmpty() ? shortUserId(*summary.peerUserId) : summary.title;
}

QString AppState::conversationDisplayName(const QString& convId) const {
  for (const auto& row : *m_chat.conversations()) {
    if (row->convId == convId) return displayNameOf(*row);
  }
  return QStringLiteral("会话");
}

// Differs from displayNameOfUser in that a given fallback ranks above names known only from group
// members.
QString AppState::currentDisplayName(const QString& userId, const QString& fallback) const {
  if (m_identity && userId == m_identity->userId && !m_identity->username.isEmpty()) {
    return m_identity->username;
  }
  if (auto name = m_contacts.displayNameOf(userId)) return *name;
  if (!fallback.isEmpty()) return fallback;
  return displayNameOfUser(userId);
}

// The function captures this, so the result must not outlive the state. It reads the lists when
// called, whereas the own name is fixed now.
SenderNames AppState::senderNames() const {
  return {[this](const QString& userId) { return displayNameOfUser(userId); },
          m_identity ? m_identity->username : QString()};
}

}  // namespace norvalet::ui
