/*
 * Reads a list of items by handing the engine one text at a time and waiting for its completion
 * before taking the next. The wait is on a shared promise that either the engine's callback or a
 * cancellation completes. After each wait the loop checks that the controller lives and that its
 * epoch is current before it touches any member.
 */
#include "ui/readaloud/read_aloud.h"

#include <memory>

namespace norvalet::ui {

QString readAloudText(const ReadAloudItem& item) {
  // The file name wins even when the item also has a text.
  if (item.fileName) return (QStringLiteral("文件：") + *item.fileName).trimmed();
  return item.text.value_or(QString()).trimmed();
}

ReadAloudController::ReadAloudController(ReadAloudEngine& engine, QObject* parent)
    : QObject(parent), m_engine(engine) {}

ReadAloudController::~ReadAloudController() { dispose(); }

QCoro::Task<> ReadAloudController::start(QVector<ReadAloudItem> items) {
  const auto alive = m_alive.watch();
  co_await stop();
  if (!alive || m_disposed) co_return;
  m_epoch.advance();
  const auto epoch = m_epoch.guard();
  m_items = std::move(items);
  m_next = 0;
  while (m_next < m_items.size()) {
    const QString text = readAloudText(m_items[m_next]);
    ++m_next;
    if (text.isEmpty()) continue;
    setSpeaking(true);
    SharedPromise<ItemResult> promise;
    // The member and the callback share one promise, so stop can end a wait that the engine will
    // never complete.
    m_pending = promise;
    // Named first: g++ 12 destroys a temporary argument of a co_await expression twice.
    ReadAloudEngine::Done onDone = [promise](std::optional<QString> failure) mutable {
      promise.complete(failure ? ItemResult{ItemEnd::failed, *failure} : ItemResult{});
    };
    QCoro::Task<> speaking = m_engine.speak(text, std::move(onDone));
    co_await speaking;
    if (!alive || !epoch) co_return;
    const ItemResult result = co_await promise.future();
    if (!alive || !epoch) co_return;
    m_pending.reset();
    if (result.end == ItemEnd::cancelled) co_return;
    if (result.end == ItemEnd::failed) {
      // The state is idle before `failed` goes out, so a receiver already sees `speaking` false.
      m_items.clear();
      m_next = 0;
      setSpeaking(false);
      if (!m_disposed) Q_EMIT failed(result.failure);
      co_return;
    }
  }
  if (!epoch) co_return;
  m_items.clear();
  m_next = 0;
  setSpeaking(false);
}

QCoro::Task<> ReadAloudController::stop() {
  if (!m_speaking) co_return;
  // Must come before cancelPending: completing the promise can resume the reading, which has to
  // find its epoch gone.
  m_epoch.advance();
  m_items.clear();
  m_next = 0;
  cancelPending();
  setSpeaking(false);
  co_await m_engine.stop();
}

void ReadAloudController::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  m_epoch.advance();
  cancelPending();
  m_speaking = false;
  // Not awaited: the engine's stop touches nothing of this controller.
  m_engine.stop();
}

void ReadAloudController::cancelPending() {
  if (m_pending) m_pending->complete(ItemResult{ItemEnd::cancelled, {}});
  m_pending.reset();
}

void ReadAloudController::setSpeaking(bool speaking) {
  if (m_speaking == speaking) return;
  m_speaking = speaking;
  if (!m_disposed) Q_EMIT changed();
}

}  // namespace norvalet::ui
