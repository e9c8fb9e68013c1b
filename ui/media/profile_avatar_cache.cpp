/*
 * Keeps the latest answer per user, a picture or the knowledge that there is none, in a list
 * ordered from least to most recently used, with a map from user to list position. A request
 * records a token as in flight and queues a fetch; the fetch stores its answer only while that
 * token is still the recorded one. Views read the cache synchronously and are told by a signal
 * when an answer changes.
 */
#include "ui/media/profile_avatar_cache.h"

#include "ui/async/microtask_queue.h"

namespace norvalet::ui {

ProfileAvatarCache::ProfileAvatarCache(AvatarResolverSource resolverSource, QObject* parent)
    : QObject(parent), m_resolverSource(std::move(resolverSource)) {}

ProfileAvatarCache::~ProfileAvatarCache() = default;

ProfileAvatarCache::Entry* ProfileAvatarCache::touch(const QString& userId) {
  auto found = m_entries.find(userId);
  if (found == m_entries.end()) return nullptr;
  // Moving a list node keeps its iterator valid, so the map needs no update.
  m_order.splice(m_order.end(), m_order, found->second);
  return &*found->second;
}

AvatarLookup ProfileAvatarCache::lookup(const QString& userId) {
  if (userId.isEmpty()) return AvatarLookup::missing;
  Entry* entry = touch(userId);
  if (!entry) return AvatarLookup::unknown;
  return entry->second ? AvatarLookup::ready : AvatarLookup::missing;
}

std::optional<ProfileAssetImage> ProfileAvatarCache::imageOf(const QString& userId) {
  if (userId.isEmpty()) return std::nullopt;
  Entry* entry = touch(userId);
  return entry ? entry->second : std::nullopt;
}

void ProfileAvatarCache::request(const QString& userId) {
  // An entry without a picture counts as answered too, so a user without an avatar is not fetched
  // again until the entry is evicted or invalidated.
  if (userId.isEmpty() || m_entries.count(userId) || m_inFlight.count(userId)) return;
  AvatarPathResolver resolver = m_resolverSource ? m_resolverSource() : AvatarPathResolver();
  // Nothing is recorded without a resolver, so a later request can still succeed.
  if (!resolver) return;
  auto token = std::make_shared<const ProfileFetchToken>();
  m_inFlight[userId] = token;
  // Many avatars ask while one screen is built: the fetches start after that build.
  queueMicrotask([this, watch = m_alive.watch(), resolver = std::move(resolver), userId, token] {
    if (watch) fetch(resolver, userId, token);
  });
}

QCoro::Task<> ProfileAvatarCache::fetch(AvatarPathResolver resolver, QString userId,
                                        ProfileFetchTokenPtr token) {
  const Liveness::Watch watch = m_alive.watch();
  std::optional<QString> path;
  try {
    path = co_await resolver(userId);
  } catch (...) {
    // A failed resolve ends like a missing avatar.
    path.reset();
  }
  // The cache may have ended during the wait, so this comes before any member is touched.
  if (!watch) co_return;
  std::optional<ProfileAssetImage> image;
  if (path && !path->isEmpty()) image = ProfileAssetImage::fromPath(*path, token);
  auto running = m_inFlight.find(userId);
  // After an invalidate and a new request the map holds another token, and this late answer is
  // dropped.
  if (running == m_inFlight.end() || running->second != token) co_return;
  m_inFlight.erase(running);
  settle(userId, std::move(image));
}

void ProfileAvatarCache::settle(const QString& userId, std::optional<ProfileAssetImage> image) {
  std::optional<ProfileAssetImage> previous;
  if (auto found = m_entries.find(userId); found != m_entries.end()) {
    previous = found->second->second;
    m_order.erase(found->second);
    m_entries.erase(found);
  }
  // No entry and an entry without a picture compare equal here, so learning that a user has none
  // sends no signal.
  const bool differs = previous != image;
  m_order.emplace_back(userId, std::move(image));
  m_entries[userId] = std::prev(m_order.end());
  while (int(m_order.size()) > kCapacity) {
    // The map entry goes first, since its key is read from the node about to be removed.
    m_entries.erase(m_order.front().first);
    m_order.pop_front();
  }
  if (differs) emit changed();
}

void ProfileAvatarCache::invalidate(const std::optional<QString>& userId) {
  if (!userId) {
    clear();
    return;
  }
  // Dropping the token is enough to cancel a running fetch: its answer finds no match.
  bool removed = m_inFlight.erase(*userId) > 0;
  if (auto found = m_entries.find(*userId); found != m_entries.end()) {
    m_order.erase(found->second);
    m_entries.erase(found);
    removed = true;
  }
  if (removed) emit changed();
}

void ProfileAvatarCache::clear() {
  if (m_order.empty() && m_inFlight.empty()) return;
  m_order.clear();
  m_entries.clear();
  m_inFlight.clear();
  emit changed();
}

void ProfileAvatarCache::dispose() {
  m_order.clear();
  m_entries.clear();
  m_inFlight.clear();
  // Unlike clear, this sends no signal, and with the source gone later requests do nothing.
  m_alive.end();
  m_resolverSource = nullptr;
}

}  // namespace norvalet::ui
