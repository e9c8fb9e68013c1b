// The favorites: the list load into the state's favorites slice, saving a message of the open
// conversation (its first attachment pinned by the core), notes, reading one favorite, its tags
// and the search. Single favorites and search hits go to the caller only.
//
// The list load is ordered by its own guard (only the latest started load is stored); every
// edit reloads the list without a kind after the core has taken it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"

namespace norvalet::ui {

// The parameters of "favorite.add" that save this message of the named conversation; the
// sender's and the conversation's display names make a title when the first attachment has no
// name.
QJsonObject favoriteParamsOf(const MessageSummary& message, const std::optional<QString>& convId,
                             const QString& senderName, const QString& conversationName);
// Tags trimmed, the empty ones dropped, each kept once where it first occurs.
QStringList cleanFavoriteTags(const QStringList& tags);

class FavoritesController {
 public:
  explicit FavoritesController(SessionContext& context) : m_ctx(context) {}
  FavoritesController(const FavoritesController&) = delete;
  FavoritesController& operator=(const FavoritesController&) = delete;

  void install(AppActions& actions);
  void signedOut();

  QCoro::Task<void> loadFavorites(std::optional<QString> kind);
  QCoro::Task<void> addFavorite(QString msgId);
  QCoro::Task<void> createNote(QString title, QString body);
  QCoro::Task<std::optional<FavoriteSummary>> getFavorite(QString favId);
  QCoro::Task<void> setTags(QString favId, QStringList tags);
  QCoro::Task<void> removeFavorite(QString favId);
  QCoro::Task<std::vector<FavoriteSummary>> search(QString query);

  // The route of the core's "favorite" notices.
  void requestFavorites();

 private:
  SessionContext& m_ctx;
  Generation m_listGeneration;
};

}  // namespace norvalet::ui
