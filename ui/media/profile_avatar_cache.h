// The pictures of users' avatars, per user ID: a ready picture, or the fact that the user has
// none. At most one fetch per user runs at a time, the 256 most recently used users are kept, and
// a changed avatar announced by the core forgets the user's entry.
//
// Per user: unknown -> (request) in flight -> ready or missing; invalidate, clear or eviction give
// unknown again. The token a fetch was started with is its only guard: a fetch whose token is no
// longer the one recorded for its user (invalidated or cleared meanwhile) drops its result.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>

#include "ui/async/guards.h"
#include "ui/media/profile_asset_image.h"

namespace norvalet::ui {

// Turns a user ID into the local path of the user's avatar file, or none.
using AvatarPathResolver = std::function<QCoro::Task<std::optional<QString>>(const QString&)>;
// The current resolver; an empty function while there is no way to ask the core.
using AvatarResolverSource = std::function<AvatarPathResolver()>;

enum class AvatarLookup { unknown, missing, ready };

class ProfileAvatarCache : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCapacity = 256;

  explicit ProfileAvatarCache(AvatarResolverSource resolverSource, QObject* parent = nullptr);
  ~ProfileAvatarCache() override;

  // Marks a settled entry as the most recently used.
  AvatarLookup lookup(const QString& userId);
  std::optional<ProfileAssetImage> imageOf(const QString& userId);
  // Starts a fetch behind the current synchronous work, unless the user is settled or in flight
  // or there is no resolver (then nothing is recorded and a later request tries again).
  void request(const QString& userId);
  // One user, or every user for none.
  void invalidate(const std::optional<QString>& userId);
  void clear();
  // Forgets everything without notifying; no fetch applies afterwards.
  void dispose();

  int settledCount() const { return int(m_order.size()); }
  bool isInFlight(const QString& userId) const { return m_inFlight.count(userId) > 0; }

 signals:
  void changed();

 private:
  using Entry = std::pair<QString, std::optional<ProfileAssetImage>>;

  QCoro::Task<> fetch(AvatarPathResolver resolver, QString userId, ProfileFetchTokenPtr token);
  void settle(const QString& userId, std::optional<ProfileAssetImage> image);
  // The settled entry, moved to the most recent end; none when unsettled.
  Entry* touch(const QString& userId);

  AvatarResolverSource m_resolverSource;
  std::list<Entry> m_order;  // least recently used first
  std::unordered_map<QString, std::list<Entry>::iterator> m_entries;
  std::unordered_map<QString, ProfileFetchTokenPtr> m_inFlight;
  Liveness m_alive;
};

}  // namespace norvalet::ui
