// The hub between the screens and the core: it installs the action slots of the application
// state, turns actions into calls on the core link, and turns answers, events and change notices
// into state.
//
// Design note.
// - Phases it sets: loading -> onboarding (not registered) or ready (signed in); any -> revoked
//   or signedOut when sign-in is refused; loading -> failed when start-up fails (no retry); ready
//   -> onboarding after a sign-out. A core restart keeps the phase and repeats configure, restore,
//   sign-in and the loads; the connection shows connecting until the core reports its state.
// - Start-up never throws; every failure that reaches it becomes phase failed with the described
//   text.
// - Everything runs on the event loop; operations interleave only at their awaits. After an
//   await a step re-checks `m_disposed` and its generation counter and drops its answer silently
//   when either moved on.
// - Dispose cancels timers and subscriptions first, then writes what is pending, then closes the
//   link; nothing that arrives after that changes the state.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/app/account_settings_controller.h"
#include "ui/app/app_state.h"
#include "ui/app/models.h"
#include "ui/app/preferences.h"
#include "ui/app/refresh_coordinator.h"
#include "ui/async/scheduler.h"
#include "ui/engine/platform_channel.h"
#include "ui/rpc/core_link.h"

namespace norvalet::ui {

// The window's lifecycle as the toolkit reports it.
enum class LifecycleState { resumed, inactive, hidden, paused };
LifecycleState lifecycleFromQt(Qt::ApplicationState state);

class SessionController : public QObject {
  Q_OBJECT

 public:
  // The one build number of this user interface, as the core and the update server know it.
  static constexpr const char* kBuild = "19";

  // Over the real core process.
  SessionController(AppPreferences& preferences, AppState& state,
                    Scheduler& scheduler = QtScheduler::instance(), QObject* parent = nullptr);
  // Over a link of the caller's (tests use the scripted one).
  SessionController(AppPreferences& preferences, AppState& state, std::unique_ptr<CoreLink> link,
                    Scheduler& scheduler, QObject* parent = nullptr);
  ~SessionController() override;

  // The power-events channel name; the desktop program sends "wake" after a resume.
  static constexpr const char* kPowerEventsChannel = "com.ostrand.norvalet/power_events";

  CoreLink& rpc() { return *m_rpc; }
  // The channels of this window; set before start so that start can listen for power events.
  void setChannelHub(ChannelHub* hub) { m_hub = hub; }
  AccountSettingsController& accountSettings();

  // Never fails: a failure becomes phase failed.
  QCoro::Task<void> start();
  QCoro::Task<void> login();
  QCoro::Task<void> registerAccount(QString inviteCode, std::optional<QString> serverUrl,
                                    QString username);
  QCoro::Task<SignOutOutcome> signOut(bool preserveHistory, bool confirmDeregister = false);
  QCoro::Task<void> clearLocalData();
  void applyLifecycle(LifecycleState state);
  // The power-events channel's "wake": the core reconnects at once after a resume.
  void handlePowerEvent(const QString& method);
  QCoro::Task<void> dispose();

  QCoro::Task<void> loadContacts();
  QCoro::Task<void> loadConversations();
  QCoro::Task<void> openConversation(QString convId);
  // The highest envelope ID of the loaded snapshot, 0 when none.
  QCoro::Task<qint64> loadMessages(QString convId);
  QCoro::Task<void> loadOlderMessages();
  QCoro::Task<void> returnToLatestMessages();
  QCoro::Task<void> refreshOpenMessages();
  QCoro::Task<void> markReadIfVisible(QString convId);
  QCoro::Task<void> clearConversationHistory(QString convId);
  QCoro::Task<void> clearAllConversationHistory();
  QCoro::Task<void> setConversationFlag(QString method, QString convId, bool value);
  QCoro::Task<void> openConversationWithPeer(QString userId);
  QCoro::Task<void> openFileTransferAssistant();
  QCoro::Task<void> fetchAttachment(QString blobId);
  QCoro::Task<std::optional<QString>> fetchAttachmentThumb(QString blobId);
  QCoro::Task<std::optional<QString>> attachmentLocalPath(QString blobId);
  QCoro::Task<void> markAttachmentViewed(QString blobId);

  QCoro::Task<void> sendText(QString peerUserId, QString text, std::optional<MessageQuote> quote);
  // Stages the text and transmits it in the background; completes once it is staged.
  QCoro::Task<void> stageText(QString convId, QString text, std::optional<MessageQuote> quote,
                              QStringList mentions);
  QCoro::Task<void> transmitMessage(QString msgId);
  QCoro::Task<void> sendImages(QStringList imagePaths, QString peerUserId, bool originals);
  QCoro::Task<void> sendGroupImages(QString convId, QStringList imagePaths, bool originals);
  QCoro::Task<void> sendFile(QString filePath, QString peerUserId, QString caption, bool originals);
  QCoro::Task<void> sendGroupFile(QString convId, QString filePath, QString caption,
                                  bool originals);
  QCoro::Task<void> sendVoice(qint64 durationMs, QString filePath, QString peerUserId,
                              QByteArray waveform);
  QCoro::Task<void> sendGroupVoice(QString convId, qint64 durationMs, QString filePath,
                                   QByteArray waveform);
  QCoro::Task<void> forwardMessages(std::vector<Shared<MessageSummary>> messages,
                                    QString targetConvId);
  QCoro::Task<void> recallMessage(QString msgId);
  QCoro::Task<void> deleteMessages(QStringList msgIds);
  // Returns at once; the text is written after a 400 ms pause in typing (at once when empty).
  void saveDraft(const QString& convId, const QString& text);
  // True when every pending draft was written. Writes are chained, never parallel.
  QCoro::Task<bool> flushDrafts();

 private:
  void installActions();
  void subscribe();
  void onEvent(const RpcEvent& event);
  void onChanged(const RpcChangedPayload& change);
  void onTyping(const QJsonObject& payload);
  void onCallSignal(const QJsonObject& payload);
  QCoro::Task<void> restoreAndConnect();
  QCoro::Task<void> afterRestart();
  QCoro::Task<void> afterLogout();
  void applyIdentity(const QJsonValue& identity);
  void requestRefresh(const QString& key, std::function<QCoro::Task<void>()> loader);
  quint64 raiseLoadGeneration(const QString& key);
  QCoro::Task<std::optional<QString>> peerOf(QString convId);
  QCoro::Task<void> reloadOpenConversation(QString convId);
  QCoro::Task<qint64> loadMessagesSnapshot(QString convId);
  QCoro::Task<void> loadOlderPage();
  QCoro::Task<void> readOpenMessages();
  Shared<MessageSummary> toMessage(const QJsonValue& row) const;
  QCoro::Task<void> transmitInBackground(QString msgId);
  QCoro::Task<void> sendAttachment(QString method, QJsonObject params);
  QCoro::Task<void> sendImagesTo(QString method, QString targetKey, QString target,
                                 QStringList imagePaths, bool originals);
  QCoro::Task<void> sendFileTo(QString method, QString targetKey, QString target,
                               QString filePath, QString caption, bool originals);
  QCoro::Task<void> sendVoiceTo(QString method, QString targetKey, QString target,
                                qint64 durationMs, QString filePath, QByteArray waveform);
  QCoro::Task<bool> writeDrafts();
  const QString* pendingDraftOf(const QString& convId) const;
  bool isGroup(const QString& convId) const;

  AppPreferences& m_preferences;
  AppState& m_state;
  Scheduler& m_scheduler;
  std::unique_ptr<CoreLink> m_rpc;
  std::unique_ptr<AccountSettingsController> m_accountSettings;
  RefreshCoordinator m_refreshCoordinator;
  ChannelHub* m_hub = nullptr;
  PlatformChannel* m_powerEvents = nullptr;
  bool m_observingLifecycle = false;
  bool m_disposed = false;
  quint64 m_messageGeneration = 0;
  quint64 m_openGeneration = 0;
  std::map<QString, quint64> m_loadGenerations;
  SharedFuture<qint64> m_messageLoad;
  quint64 m_messageLoadId = 0;
  std::optional<QString> m_messageLoadConv;
  std::optional<quint64> m_messageLoadEpoch;
  std::optional<quint64> m_messageLoadGeneration;
  SharedFuture<> m_olderLoad;
  quint64 m_olderLoadId = 0;
  SharedFuture<> m_refreshLoad;
  quint64 m_refreshLoadId = 0;
  std::map<QString, qint64> m_readMarks;
  qint64 m_readCandidateEnvId = 0;
  std::optional<QString> m_readCandidateConv;
  // Insertion order is write order.
  std::vector<std::pair<QString, QString>> m_pendingDrafts;
  ScheduledTimer m_draftTimer;
  SharedFuture<bool> m_draftWrite;
  quint64 m_draftWriteId = 0;
  std::map<QString, quint64> m_draftRevisions;
  std::map<QString, ScheduledTimer> m_typingTimers;
  QSet<QString> m_seenCallInvites;
  std::vector<QMetaObject::Connection> m_subscriptions;
};

}  // namespace norvalet::ui
