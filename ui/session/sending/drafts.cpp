// The debounced drafts (see the design note of sending_controller.h).
#include <algorithm>

#include "ui/app/describe.h"
#include "ui/async/timeout.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"
#include "ui/session/sending/sending_controller.h"

namespace norvalet::ui {
namespace {

// Each edit restarts this wait: with edits at 0, 300 and 600 ms, the write starts at about 1000
// ms.
constexpr auto kDraftDebounce = std::chrono::milliseconds(400);

}  // namespace

// The pointer refers into the pending list, so it must not be kept across a change to that list or
// an await.
const QString* SendingController::pendingDraftOf(const QString& convId) const {
  for (const auto& [conv, text] : m_pendingDrafts) {
    if (conv == convId) return &text;
  }
  return nullptr;
}

// Holds at most one pending text per conversation. A newer text replaces the old one but keeps its
// place in the queue, so frequent typing in one chat does not push it behind the others.
void SendingController::saveDraft(const QString& convId, const QString& text) {
  if (m_ctx.disposed()) return;
  auto entry = std::find_if(m_pendingDrafts.begin(), m_pendingDrafts.end(),
                            [&](const auto& pending) { return pending.first == convId; });
  if (entry != m_pendingDrafts.end()) {
    entry->second = text;
  } else {
    m_pendingDrafts.emplace_back(convId, text);
  }
  ++m_draftRevisions[convId];
  m_chat.setConversationDraft(convId, text);
  m_draftTimer.cancel();
  // A cleared draft skips the debounce and is written at once.
  if (text.isEmpty()) {
    flushDrafts();
  } else {
    m_draftTimer = m_ctx.scheduler().schedule(kDraftDebounce, [this] { flushDrafts(); });
  }
}

// Keeps to one write at a time. A caller that arrives during a write waits for it, takes its
// result if nothing is left pending, and otherwise starts over, which also retries a text that the
// earlier pass failed to save.
QCoro::Task<bool> SendingController::flushDrafts() {
  m_draftTimer.cancel();
  if (m_draftWrite.running()) {
    const bool result = co_await m_draftWrite.current();
    if (m_pendingDrafts.empty()) co_return result;
    co_return co_await flushDrafts();
  }
  co_return co_await m_draftWrite.run(writeDrafts());
}

QCoro::Task<bool> SendingController::flushDraftsBeforeExit() {
  const auto flushed = SharedFuture<bool>::fromTask(flushDrafts());
  const bool answered = co_await completesWithin(m_ctx.scheduler(), flushed, kExitDraftWait);
  // A timeout and a thrown error both read as false; testing for the error first keeps the await
  // below from rethrowing it.
  if (!answered || flushed.hasError()) co_return false;
  co_return co_await flushed;
}

QCoro::Task<bool> SendingController::writeDrafts() {
  const Liveness::Watch alive = m_ctx.watch();
  const auto forget = [this](const QString& convId, const QString& text) {
    // A text typed during the call stays pending and is written on the next pass.
    if (const QString* pending = pendingDraftOf(convId); pending && *pending == text) {
      std::erase_if(m_pendingDrafts, [&](const auto& entry) { return entry.first == convId; });
    }
  };
  bool allWritten = true;
  while (!m_pendingDrafts.empty()) {
    // This is a copy, because saveDraft may change or grow the list while the call is suspended.
    const auto [convId, text] = m_pendingDrafts.front();
    QString failure;
    bool refused = false;
    try {
      QJsonObject params;
      params.insert("convId", convId);
      params.insert("text", text);
      co_await m_link.call(QStringLiteral("chat.saveDraft"), params);
    } catch (const RpcException& error) {
      failure = describeError(std::current_exception());
      refused = error.error().code == QLatin1String("bad_request");
    } catch (...) {
      failure = describeError(std::current_exception());
    }
    if (!failure.isNull()) {
      if (alive) m_state.showBanner(QStringLiteral("草稿保存失败：") + failure);
      // Any other failure ends the pass with the text still pending, so a later flush tries it
      // again.
      if (!refused) co_return false;
      // The core refused this text for good (a draft too large to sync): written again it
      // would fail again, and first in line it would hold every other chat's draft.
      forget(convId, text);
      allWritten = false;
      continue;
    }
    forget(convId, text);
    // The revision moves on a successful write as well as on each edit, but not when a text is
    // refused.
    ++m_draftRevisions[convId];
  }
  co_return allWritten;
}

}  // namespace norvalet::ui
