// The one observable model of the user interface. The state itself holds the phase, the own
// identity, the selected section, the connection, the foreground, the banner, the per-aspect
// counters and the action slots; each feature's lists sit in a slice that the state builds and
// owns (`chat()`, `contacts()`, `groups()`, `favorites()`, `moments()`), and that notifies
// through it. Queries that join slices with the identity (the names of users and
// conversations) are the state's.
//
// The session controller and its feature controllers are the only writers of lists and phases;
// screens read and call actions. Invariants: every list is unmodifiable and replaced as a whole,
// so readers compare lists (and rows) by identity; no slice hands out a container to write; the
// per-aspect counters only grow, and the counter of `all` rises on every notification. Listeners
// (the `notified` signal, connected directly) run inside the mutator that notifies. Everything
// runs on the event loop; nothing locks.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/app_aspects.h"
#include "ui/app/chat_state.h"
#include "ui/app/contacts_state.h"
#include "ui/app/favorites_state.h"
#include "ui/app/group_management_state.h"
#include "ui/app/models.h"
#include "ui/app/moments_state.h"
#include "ui/async/scheduler.h"

namespace norvalet::ui {

class AccountSettingsController;
class ProfileAvatarCache;
class UIPerformance;

enum class AppPhase { loading, onboarding, signedOut, revoked, locked, ready, failed };
enum class AppSection { chats, contacts, favorites, discover };
enum class ConnectionPhase { idle, connecting, connected, waitingToReconnect, stopped };
enum class AppBannerKind { notice, danger, success };

QString toString(AppPhase value);
QString toString(AppSection value);
QString toString(ConnectionPhase value);
QString toString(AppBannerKind value);
// "chats", "contacts", ...: the name a page record carries.
QString sectionName(AppSection section);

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
  static constexpr auto kTypingDuration = ChatState::kTypingDuration;

  explicit AppState(Scheduler& scheduler = QtScheduler::instance(),
                    Shared<Identity> identity = nullptr,
                    AppPhase phase = AppPhase::loading, QObject* parent = nullptr);
  ~AppState() override;

  // The clock the state's own timers run on; the views that keep time take it too.
  Scheduler& scheduler() const { return m_scheduler; }

  // The slots, filled once by the session controller's start.
  AppActions& actions() { return m_actions; }
  const AppActions& actions() const { return m_actions; }

  // The slices, in the order the state builds them.
  ChatState& chat() { return m_chat; }
  const ChatState& chat() const { return m_chat; }
  ContactsState& contacts() { return m_contacts; }
  const ContactsState& contacts() const { return m_contacts; }
  GroupManagementState& groups() { return m_groups; }
  const GroupManagementState& groups() const { return m_groups; }
  FavoritesState& favorites() { return m_favorites; }
  const FavoritesState& favorites() const { return m_favorites; }
  MomentsState& moments() { return m_moments; }
  const MomentsState& moments() const { return m_moments; }

  AccountSettingsController* accountSettings() const { return m_accountSettings; }
  void setAccountSettings(AccountSettingsController* controller) { m_accountSettings = controller; }
  // The users' avatar pictures, made on first use: it asks the profileAssetPath slot (kind
  // "avatar") while that is installed, forgets a user whose picture the core announces as
  // changed, and every change of it notifies the avatars aspect.
  ProfileAvatarCache& avatars();

  const AspectVersions& aspectVersions() const { return m_aspectVersions; }
  quint64 aspectVersion(AppAspect aspect) const {
    return m_aspectVersions[static_cast<size_t>(aspect)];
  }

  AppPhase phase() const { return m_phase; }
  const std::optional<QString>& failure() const { return m_failure; }
  const Shared<Identity>& identity() const { return m_identity; }
  bool hasPreservedData() const { return m_hasPreservedData; }
  AppSection section() const { return m_section; }
  ConnectionPhase connection() const { return m_connection; }
  // The server's certificate failed the last attempt and no attempt has got through since.
  bool connectionCertificateFails() const { return m_connectionCertificateFails; }
  bool foreground() const { return m_foreground; }
  const std::optional<AppBanner>& banner() const { return m_banner; }

  // Mutators.
  void setPhase(AppPhase phase, std::optional<QString> failure = std::nullopt);
  void setIdentity(Shared<Identity> identity);
  void setHasPreservedData(bool value);
  void selectSection(AppSection section);
  void setConnection(ConnectionPhase phase);
  void setConnectionCertificateFails(bool fails);
  void setForeground(bool value);
  void showBanner(const QString& text, bool danger = false);
  void showSuccess(const QString& text);
  void dismissBanner();
  // An empty ID means every user.
  void notifyProfileAssetChanged(const std::optional<QString>& userId);
  void notifyDeviceNamesChanged();
  void notifyListeners();
  void dispose();

  // Queries over the identity and the slices.
  bool isSelfConversation(const ConversationSummary& summary) const;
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
  friend class StateSlice;

  void notify(AppAspects aspects);
  void setBanner(AppBanner banner, std::optional<std::chrono::milliseconds> duration);
  TimePoint wallNow() const;

  Scheduler& m_scheduler;
  UIPerformance& m_performance;
  AppActions m_actions;
  AccountSettingsController* m_accountSettings = nullptr;
  AspectVersions m_aspectVersions{};
  AppPhase m_phase;
  std::optional<QString> m_failure;
  Shared<Identity> m_identity;
  std::unique_ptr<ProfileAvatarCache> m_avatars;
  bool m_hasPreservedData = false;
  AppSection m_section = AppSection::chats;
  ConnectionPhase m_connection = ConnectionPhase::idle;
  bool m_connectionCertificateFails = false;
  bool m_foreground = true;
  std::optional<AppBanner> m_banner;
  ScheduledTimer m_bannerTimer;
  bool m_disposed = false;
  ChatState m_chat{*this};
  ContactsState m_contacts{*this};
  GroupManagementState m_groups{*this};
  FavoritesState m_favorites{*this};
  MomentsState m_moments{*this};
};

}  // namespace norvalet::ui
