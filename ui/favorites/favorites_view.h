// The favorites section: a sidebar of categories with the search field and the note button,
// beside the list of favorite cards. Too narrow for both, the cards stand alone under the search
// field, and a back arrow leads to the categories and the note button, one page at a time.
//
// Design note. State: the query as typed, the selected category, a loading flag, the pending
// search timer, the server's answer (none whenever the query changes) and two generation
// numbers. Invariants: only the latest search's answer is kept (search generation), only the
// latest load clears the loading flag (load generation); the list shown is the server's answer
// when there is one, else the state's favorites, filtered by the category and, until the answer,
// by the typed query (a tag a card shows is matched here also once the answer is in, since the
// core searches titles and bodies only). Loads run once by themselves (the first time the load
// slot is there), then only when the user picks another category.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"
#include "ui/async/scheduler.h"
#include "ui/favorites/favorite_rules.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace norvalet::ui {

class AppState;
class PaneSearchField;
class PaneTitle;

class FavoritesView : public QWidget {
 public:
  static constexpr Millis kSearchDelay{220};

  // Joins the sidebar and the results in the wide layout (the shell's resizable divider); without
  // it the sidebar keeps a fixed width.
  using Split = std::function<QWidget*(QWidget* sidebar, QWidget* results)>;
  FavoritesView(AppState& state, bool compact, Split split = {},
                Scheduler& scheduler = QtScheduler::instance(), QWidget* parent = nullptr);
  ~FavoritesView() override;

  void setQuery(const QString& text);
  void selectCategory(FavoriteCategory category);

  // What the list shows, in order (tests look).
  std::vector<FavoriteSummary> shown() const;
  FavoriteCategory category() const { return m_category; }
  bool loading() const { return m_loading; }
  PaneSearchField* searchField() const { return m_search; }
  // The narrow layout's page of categories, shown instead of the cards; nothing when wide.
  void showCategories(bool shown);
  bool categoriesShown() const;
  QString countText() const;

  // The note composer; tests answer it themselves.
  using NoteComposer =
      std::function<void(QWidget* parent, std::function<void(FavoriteNoteDraft)> onSave)>;
  void setNoteComposer(NoteComposer composer) { m_noteComposer = std::move(composer); }
  using Confirm = std::function<void(QWidget* parent, std::function<void()> onYes)>;
  void setDeleteConfirm(Confirm confirm) { m_confirmDelete = std::move(confirm); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> load(FavoriteCategory category);
  QCoro::Task<void> runSearch(QString text, quint64 generation);
  void compose();
  QCoro::Task<void> createNote(FavoriteNoteDraft draft);
  void confirmRemoval(const FavoriteSummary& favorite);
  QCoro::Task<void> remove(FavoriteSummary favorite);
  QCoro::Task<void> editTags(FavoriteSummary favorite);
  void maybeFirstLoad();
  void applyColors();
  void rebuild();
  QWidget* buildRow(const FavoriteSummary& favorite, QWidget* parent);

  QPointer<AppState> m_state;
  Scheduler& m_scheduler;
  bool m_compact;
  QString m_query;
  FavoriteCategory m_category = FavoriteCategory::all;
  bool m_loading = false;
  ScheduledTimer m_searchTimer;
  quint64 m_searchGeneration = 0;
  quint64 m_loadGeneration = 0;
  std::optional<std::vector<FavoriteSummary>> m_results;
  bool m_loadedOnce = false;
  NoteComposer m_noteComposer;
  Confirm m_confirmDelete;

  QWidget* m_resultsPane = nullptr;
  QWidget* m_rule = nullptr;
  QWidget* m_sidebar = nullptr;
  QStackedLayout* m_pages = nullptr;
  QAbstractButton* m_back = nullptr;
  bool m_inColorChange = false;
  PaneSearchField* m_search = nullptr;
  QAbstractButton* m_noteButton = nullptr;
  std::vector<QAbstractButton*> m_categoryRows;
  PaneTitle* m_title = nullptr;
  QLabel* m_count = nullptr;
  QVBoxLayout* m_bodyHolder = nullptr;
  QWidget* m_body = nullptr;
};

}  // namespace norvalet::ui
