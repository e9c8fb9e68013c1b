/*
 * Turns the account settings held by the core and this computer's download preferences into state
 * the settings screens can read. Reads, reminder updates and policy pushes enter through
 * `serialize`, wait their turn, call the core over the link and store the answer or a failure
 * text, then emit `changed`. Each step carries the session generation it was asked under and
 * checks it before the call and after the answer, so an answer for an ended session is dropped.
 * `activate` pushes the download policy first and reads the settings afterwards; the storage calls
 * bypass the chain and keep no state here.
 */
#include "ui/session/settings/account_settings_controller.h"

#include <algorithm>
#include <exception>

#include "ui/app/describe.h"
#include "ui/app/preferences.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// The core's own message: these texts go to the settings screens as the core wrote them.
QString failureText(std::exception_ptr error) {
  // An exception_ptr reveals its type only by being thrown again. Anything other than an
  // RpcException has no text from the core and gets the generic one.
  try {
    std::rethrow_exception(error);
  } catch (const RpcException& rpc) {
    return rpc.error().msg;
  } catch (...) {
    return kGenericFailureText;
  }
}

// `previous` is invalid for the very first step, which then starts at once. `work` is taken by
// value so that the closure sits in this coroutine's frame until `work()` has ended; a coroutine
// lambda reads its captures from there after every suspension.
QCoro::Task<void> afterPrevious(SharedFuture<> previous, std::function<QCoro::Task<void>()> work) {
  if (previous.isValid()) {
    try {
      co_await previous;
    } catch (...) {
    }
  }
  co_await work();
}

// The tail of the chain: it completes when the step does, whatever the outcome, while the caller
// in `serialize` still awaits the step itself and sees its failure.
QCoro::Task<void> ignoringFailure(SharedFuture<> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

}  // namespace

QJsonObject downloadPolicyOf(const PreferenceValues& values) {
  // A stored limit outside the range is pulled to the nearest end: 0 becomes 1 and yields
  // 1'000'000 bytes, 5000 becomes 1024 and yields 1'024'000'000.
  const qint64 megabytes = std::clamp<qint64>(values.downloadLimitMB, 1, 1024);
  return QJsonObject{{"includeFiles", values.automaticFileDownloads},
                     {"maximumFileBytes", megabytes * 1'000'000},
                     {"viewedElsewhere", values.downloadViewedElsewhere}};
}

AccountSettingsController::AccountSettingsController(CoreLink& link, AppPreferences& preferences,
                                                     QObject* parent)
    : AccountSettingsPort(parent), m_link(link), m_preferences(preferences) {
  // The subscription lasts until `dispose`, so notices also arrive while inactive and are dropped
  // by the check. The returned task is not kept: a QCoro task starts when called and runs on
  // without an awaiter.
  m_changes =
      m_link.connectChangesFor(QStringLiteral("syncItem"), this, [this](const RpcChangedPayload&) {
        if (m_active) refresh();
      });
  m_preferencesConnection =
      connect(&m_preferences, &AppPreferences::changed, this, [this] { preferencesChanged(); });
}

AccountSettingsController::~AccountSettingsController() { dispose(); }

std::optional<bool> AccountSettingsController::momentsReminders() const {
  const QJsonValue value = m_settings.value("momentsReminders");
  // A missing key and a value of another type both give the default, so the result holds a value
  // even before the first read and after `deactivate` has emptied `m_settings`.
  return value.isBool() ? value.toBool() : true;
}

std::optional<bool> AccountSettingsController::momentsOnlyDirectInteractions() const {
  const QJsonValue value = m_settings.value("momentsOnlyDirectInteractions");
  return value.isBool() ? value.toBool() : false;
}

void AccountSettingsController::notify() {
  if (!m_disposed) emit changed();
}

// Both futures are built before the first await, so steps queue in call order. A step must not
// await `serialize` itself: the inner step would wait for the outer one, which waits for it.
QCoro::Task<void> AccountSettingsController::serialize(std::function<QCoro::Task<void>()> work) {
  SharedFuture<> mine = SharedFuture<>::fromTask(afterPrevious(m_queue, std::move(work)));
  m_queue = SharedFuture<>::fromTask(ignoringFailure(mine));
  co_await mine;
}

QCoro::Task<void> AccountSettingsController::activate() {
  // Activating twice starts over: the generation moves on, so answers still on their way for the
  // first activation are ignored.
  deactivate();
  if (m_disposed) co_return;
  m_active = true;
  notify();
  const Liveness::Watch alive = m_liveness.watch();
  // A rejected policy does not stop the read, because `pushDownloads` turns the failure into
  // `m_downloadFailure`. The watch is tested afterwards since the controller may have been
  // destroyed during the wait.
  co_await configureDownloads();
  if (!alive) co_return;
  co_await refresh();
}

void AccountSettingsController::deactivate() {
  ++m_sessionGeneration;
  m_active = false;
  m_loaded = false;
  // Cleared here because an update still in flight finds its generation outdated and leaves
  // without touching the flag.
  m_saving = false;
  m_failure.reset();
  m_downloadFailure.reset();
  m_settings = QJsonObject();
  // Forgetting both policies makes the next activation push again even if the preferences are
  // unchanged.
  m_appliedDownloads.reset();
  m_attemptedDownloads.reset();
  notify();
}

QCoro::Task<void> AccountSettingsController::refresh() {
  if (!m_active || m_disposed) co_return;
  try {
    co_await m_refresh.request(QStringLiteral("settings"), [this] { return reload(); });
  } catch (...) {
    // A reload keeps its failure in `failure`; only a disposed coordinator ends up here.
  }
}

QCoro::Task<void> AccountSettingsController::reload() {
  if (!m_active) co_return;
  // Taken before queueing: the step may start much later, and by then `m_sessionGeneration` could
  // belong to another activation.
  const quint64 generation = m_sessionGeneration;
  co_await serialize([this, generation]() -> QCoro::Task<void> {
    if (!current(generation)) co_return;
    const Liveness::Watch alive = m_liveness.watch();
    co_await askSettings(generation, QStringLiteral("settings.get"), std::nullopt,
                         QStringLiteral("读取账号设置失败："));
    if (alive && current(generation)) notify();
  });
}

QCoro::Task<void> AccountSettingsController::askSettings(quint64 generation, QString method,
                                                         std::optional<QJsonObject> params,
                                                         QString failurePrefix) {
  std::exception_ptr error;
  QJsonValue answer;
  const Liveness::Watch alive = m_liveness.watch();
  try {
    answer = co_await m_link.call(method, params);
  } catch (...) {
    error = std::current_exception();
  }
  // `alive` has to come first, as `current` reads members. The exception is only stored above so
  // that success and failure both pass this check before anything is changed.
  if (!alive || !current(generation)) co_return;
  if (error) {
    // The settings read earlier and `m_loaded` stay as they are, so a failed reload or update
    // leaves the last known values on screen.
    m_failure = failurePrefix + failureText(error);
  } else {
    // The answer replaces the whole object. One without a "settings" object leaves it empty, still
    // counts as loaded, and the getters then give their defaults.
    m_settings = answer.toObject().value("settings").toObject();
    m_loaded = true;
    m_failure.reset();
  }
}

QCoro::Task<void> AccountSettingsController::sync() {
  if (!m_active || m_disposed) co_return;
  const quint64 generation = m_sessionGeneration;
  std::exception_ptr error;
  const Liveness::Watch alive = m_liveness.watch();
  try {
    // Called outside the serial chain; only the read that follows through `refresh` is queued. If
    // the sync fails, nothing is read again and the old settings remain.
    co_await m_link.call(QStringLiteral("settings.sync"));
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive || !current(generation)) co_return;
  if (error) {
    m_failure = QStringLiteral("账号设置同步失败：") + failureText(error);
    notify();
    co_return;
  }
  co_await refresh();
}

QCoro::Task<void> AccountSettingsController::configureDownloads() {
  if (!m_active || m_disposed) co_return;
  co_await pushDownloads(m_sessionGeneration);
}

QCoro::Task<void> AccountSettingsController::pushDownloads(quint64 generation) {
  co_await serialize([this, generation]() -> QCoro::Task<void> {
    if (!current(generation)) co_return;
    // Computed when the step's turn comes, not when it was queued. If the limit goes to 5 and then
    // 6 while the chain is busy, the first step sends the policy for 6 and the second finds it
    // applied and sends nothing.
    const QJsonObject policy = downloadPolicyOf(m_preferences.values());
    if (m_appliedDownloads == policy) co_return;
    // Set before the await, so `preferencesChanged` does not queue the same policy again while the
    // call is running.
    m_attemptedDownloads = policy;
    std::exception_ptr error;
    const Liveness::Watch alive = m_liveness.watch();
    try {
      co_await m_link.call(QStringLiteral("attachment.configureDownloads"), policy);
    } catch (...) {
      error = std::current_exception();
    }
    if (!alive || !current(generation)) co_return;
    if (error) {
      m_downloadFailure = QStringLiteral("下载策略未生效：") + failureText(error);
    } else {
      m_appliedDownloads = policy;
      m_downloadFailure.reset();
    }
    notify();
  });
}

void AccountSettingsController::preferencesChanged() {
  if (!m_active || m_disposed) return;
  // Compared with the last policy tried, not the last one taken: a failed push is tried again
  // when a download preference changes, not on every unrelated change.
  const QJsonObject policy = downloadPolicyOf(m_preferences.values());
  if (m_appliedDownloads == policy || m_attemptedDownloads == policy) return;
  pushDownloads(m_sessionGeneration);
}

QCoro::Task<void> AccountSettingsController::updateReminder(std::optional<bool> enabled,
                                                            std::optional<bool> onlyDirect) {
  // A call made while another update is saving is dropped, not queued. `m_saving` is set below
  // before any await, so this holds even for a call that follows directly.
  if (!m_active || !m_loaded || m_saving || m_disposed) co_return;
  const quint64 generation = m_sessionGeneration;
  m_saving = true;
  notify();
  const Liveness::Watch alive = m_liveness.watch();
  // The serialised step captures plain values only: a coroutine lambda's captures live in the
  // closure, which the chain keeps, and nothing there needs a destructor.
  co_await serialize([this, generation, enabled, onlyDirect]() -> QCoro::Task<void> {
    if (!current(generation)) co_return;
    QJsonObject params;
    if (enabled) params["momentsReminders"] = *enabled;
    if (onlyDirect) params["momentsOnlyDirectInteractions"] = *onlyDirect;
    // The core answers an update with the complete settings, so no separate read follows. With
    // neither option given, an empty object is sent.
    co_await askSettings(generation, QStringLiteral("settings.update"), params,
                         QStringLiteral("保存账号设置失败："));
  });
  // An outdated update must not clear `m_saving`: `deactivate` has already done so, and the flag
  // may now belong to an update of the next session.
  if (!alive || !current(generation)) co_return;
  m_saving = false;
  notify();
}

QCoro::Task<QJsonObject> AccountSettingsController::storageUsage() {
  // No liveness watch is needed, as no member is touched after the await. An answer that is not an
  // object becomes an empty one.
  co_return (co_await m_link.call(QStringLiteral("settings.storageUsage"))).toObject();
}

QCoro::Task<QJsonObject> AccountSettingsController::cleanAttachments() {
  co_return (co_await m_link.call(QStringLiteral("settings.cleanAttachments"))).toObject();
}

void AccountSettingsController::dispose() {
  if (m_disposed) return;
  // Set first, which silences `notify` and makes `current` false for each step still waiting. The
  // early return lets the destructor follow an explicit call.
  m_disposed = true;
  ++m_sessionGeneration;
  disconnect(m_preferencesConnection);
  disconnect(m_changes);
  m_refresh.dispose();
}

}  // namespace norvalet::ui
