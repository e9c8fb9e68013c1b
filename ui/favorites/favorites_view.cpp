/*
 * Builds the favorites section and keeps its list in step with the app state, the chosen category
 * and the typed query. Changes to any of these end in rebuild(), which takes the list from shown()
 * and replaces the whole body widget. Loading and searching are coroutines: a generation counter
 * drops the answer of an outdated request, and a QPointer notices when the view has gone during
 * the wait. A query filters the held favorites at once, and the search answer takes over when it
 * arrives. Card actions do not touch the list; it follows the state's notifications.
 */
#include "ui/favorites/favorites_view.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/app_state.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/theme_follow.h"
#include "ui/design/timestamps.h"
#include "ui/favorites/favorite_dialogs.h"
#include "ui/favorites/favorite_files.h"
#include "ui/favorites/favorite_thumbnail.h"
#include "ui/kit/glyph_button.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/plain_label.h"
#include "ui/kit/progress_ring.h"
#include "ui/media/file_kind.h"

namespace norvalet::ui {
namespace {

// For more than one line the label wraps and its height is capped, so longer text is cut off: with
// a line spacing of 16, three lines give 3 * 16 + 2 = 50 pixels.
QLabel* plain(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
              int maxLines = 1) {
  QLabel* label = lineLabel(text, pixelSize, opacity, parent);
  if (maxLines > 1) {
    label->setWordWrap(true);
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
  }
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// A plain child widget does not paint its background unless auto-fill is on, so both the flag and
// the palette colour are needed.
void fillWith(QWidget* widget, QRgb color) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(color));
  widget->setPalette(palette);
}

// A row of the sidebar: the category's glyph and label, shaded while selected.
class CategoryRow : public QAbstractButton {
 public:
  CategoryRow(const FavoriteCategoryEntry& entry, QWidget* parent)
      : QAbstractButton(parent), m_icon(entry.icon) {
    setText(entry.label);
    setAccessibleName(entry.label);
    setCheckable(true);
    setAutoExclusive(false);
    // A category is one of the sidebar's set: a tab that is selected, not a check box.
    setAccessibleTab(this);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(38);
  }
  QSize sizeHint() const override { return QSize(160, 38); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) fillRoundedBox(painter, rect().adjusted(6, 1, -6, -1), 4, textInk(this, 0.08));
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(18, (height() - 15) / 2.0, 15, 15), *glyph, textInk(this, 0.85));
    }
    QFont font = this->font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(textInk(this, 1));
    // The icon ends at 18 + 15 = 33, so the text starts 9 pixels after it. Taking 48 from the
    // width ends the text 6 pixels before the right edge, level with the shaded box.
    painter.drawText(QRect(42, 0, width() - 48, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
      painter.drawRoundedRect(QRectF(rect()).adjusted(7, 2, -7, -2), 4, 4);
    }
  }

 private:
  AppIcon m_icon;
};

// "写笔记": dimmed and inert while the note slot is missing.
class NoteButton : public QAbstractButton {
 public:
  explicit NoteButton(bool available, QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("写笔记"));
    setAccessibleName(QStringLiteral("写笔记"));
    setEnabled(available);
    setToolTip(available ? QStringLiteral("写笔记")
                         : QStringLiteral("写笔记（核心还没起来，暂不可用）"));
    setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFixedHeight(36);
  }
  QSize sizeHint() const override { return QSize(160, 36); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(10, 2, -10, -2);
    fillRoundedBox(painter, box, 4, QColor::fromRgba(DSColors::of(palette()).chatBackground()));
    const QColor ink = textInk(this, isEnabled() ? 1 : 0.35);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::note, AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(box.left() + 10, box.center().y() - 8, 16, 16), *glyph, ink);
    }
    QFont font = this->font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(ink);
    // The icon takes 10 + 16 = 26 pixels from the box's left edge, which leaves a gap of 8 before
    // the text.
    painter.drawText(box.adjusted(34, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
      painter.drawRoundedRect(box, 4, 4);
    }
  }
};

// The tappable left part of a card; its labels pass clicks through to it.
class CardArea : public QAbstractButton {
 public:
  explicit CardArea(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
  }
  // The size comes from the layout that buildRow() sets on the button; without a layout the
  // invalid QSize means no preference.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (underMouse()) painter.fillRect(rect(), textInk(this, 0.03));
    if (hasFocus()) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
  }
};

}  // namespace

// Creates both panes in every mode and decides late how they are placed. The colours and the first
// rebuild come at the end, because they use the count label, the rule, the sidebar and the body
// holder made on the way.
FavoritesView::FavoritesView(AppState& state, bool compact, Split split, Scheduler& scheduler,
                             QWidget* parent)
    : QWidget(parent), m_state(&state), m_scheduler(scheduler), m_compact(compact) {
  setAccessibleRole(this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("收藏"));
  // Both dialogs are called through members, so compose() and confirmRemoval() run whatever
  // functions are set here.
  m_noteComposer = &runNoteComposer;
  m_confirmDelete = &confirmFavoriteDeletion;

  // The results pane.
  auto* results = new QWidget;
  m_resultsPane = results;
  auto* resultsColumn = new QVBoxLayout(results);
  resultsColumn->setContentsMargins(0, 0, 0, 0);
  resultsColumn->setSpacing(0);
  auto* headerRow = new QWidget;
  auto* headerLine = new QHBoxLayout(headerRow);
  headerLine->setContentsMargins(0, 0, 0, 0);
  m_title = new PaneTitle(favoriteCategoryEntry(m_category).label, headerRow);
  followTextSize(m_title, 14);
  headerLine->addWidget(m_title, 1);
  m_count = plain(QString(), 11, 0.6, headerRow);
  headerLine->addWidget(m_count);
  auto* rule = new QWidget(results);
  rule->setFixedHeight(1);
  m_rule = rule;
  // Holds one widget at a time, the current m_body, which rebuild() exchanges.
  m_bodyHolder = new QVBoxLayout;
  m_bodyHolder->setContentsMargins(0, 0, 0, 0);

  // The sidebar: the search field, the note button and the categories.
  auto* sidebar = new QWidget;
  m_sidebar = sidebar;
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(4);
  m_search = new PaneSearchField(
      QString(), [this](const QString& text) { setQuery(text); }, QStringLiteral("搜索"));
  auto* searchHeader = new PaneHeader(m_search, 12, std::nullopt);
  if (compact) {
    // Too narrow for both panes: the results stand alone with the search above them, and the
    // header's back arrow leads to the categories and the note button, which lead back here.
    m_pages = new QStackedLayout;
    auto* back = new GlyphButton(AppIcon::chevronLeft, AppIconVariant::outline, 28, 16, 0.7,
                                 QStringLiteral("返回收藏分类"), headerRow);
    m_back = back;
    back->setToolTip(QStringLiteral("返回收藏分类"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QAbstractButton::clicked, this, [this] { showCategories(true); });
    // Index 0 puts the arrow before the title, which is already in the row.
    headerLine->insertWidget(0, back);
    resultsColumn->addWidget(searchHeader);
    column->addWidget(
        new PaneHeader(new PaneTitle(QStringLiteral("收藏"), sidebar), 20, std::nullopt, sidebar));
  } else {
    column->addWidget(searchHeader);
  }
  resultsColumn->addWidget(new PaneHeader(headerRow, compact ? 12 : 20, std::nullopt, results));
  resultsColumn->addWidget(rule);
  resultsColumn->addLayout(m_bodyHolder, 1);
  m_noteButton = new NoteButton(static_cast<bool>(state.actions().createFavoriteNote), sidebar);
  connect(m_noteButton, &QAbstractButton::clicked, this, [this] { compose(); });
  column->addWidget(m_noteButton);
  for (const FavoriteCategoryEntry& entry : favoriteCategories()) {
    auto* row = new CategoryRow(entry, sidebar);
    row->setChecked(entry.category == m_category);
    const FavoriteCategory category = entry.category;
    // In the compact form choosing a category also leads back to the results; with both panes
    // visible showCategories() does nothing.
    connect(row, &QAbstractButton::clicked, this, [this, category] {
      selectCategory(category);
      showCategories(false);
    });
    // The rows are kept in the order of the category table, since selectCategory() pairs the two
    // by index.
    m_categoryRows.push_back(row);
    column->addWidget(row);
  }
  column->addStretch();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The compact form takes precedence over a given split. The results are added first, and a
  // stacked layout starts with its first page.
  if (m_pages) {
    m_pages->addWidget(results);
    m_pages->addWidget(sidebar);
    outer->addLayout(m_pages);
  } else if (split) {
    outer->addWidget(split(sidebar, results));
  } else {
    auto* both = new QHBoxLayout;
    sidebar->setFixedWidth(220);
    both->addWidget(sidebar);
    both->addWidget(results, 1);
    outer->addLayout(both);
  }
  // With the view as context object the connection ends with it, so the handler cannot run on a
  // destroyed view.
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects.contains(AppAspect::favorites) || aspects.contains(AppAspect::all)) {
      // A server answer taken before an edit would still show a deleted or retagged favorite:
      // the list changed, so the search runs again (the local filter meanwhile).
      if (!m_query.trimmed().isEmpty()) {
        setQuery(m_query);
      } else {
        rebuild();
      }
    }
    // Stands outside the aspect test because the load action may become available with a
    // notification about something else.
    maybeFirstLoad();
  });
  applyColors();
  rebuild();
  maybeFirstLoad();
}

// The count label outlives every rebuild, so its dimmed ink must be computed again here. Cards
// take their colours when they are built.
void FavoritesView::applyColors() {
  const DSColors colors = DSColors::of(palette());
  fillWith(m_resultsPane, colors.chatBackground());
  fillWith(m_rule, colors.rowSeparator());
  fillWith(m_sidebar, colors.listBackground());
  QPalette dim = m_count->palette();
  dim.setColor(QPalette::WindowText, textInk(this, 0.6));
  m_count->setPalette(dim);
}

void FavoritesView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme changes the palette; the panes, the cards and their dimmed texts follow it.
  if (event->type() == QEvent::PaletteChange && m_resultsPane && !m_inColorChange) {
    m_inColorChange = true;
    applyColors();
    rebuild();
    m_inColorChange = false;
  }
}

// Withdraws a search that is still waiting for its delay.
FavoritesView::~FavoritesView() { m_searchTimer.cancel(); }

// Has no effect unless the view is compact, as the page layout exists only there. On the
// categories page the focus goes to the selected row, on the results page to the back arrow.
void FavoritesView::showCategories(bool shown) {
  if (!m_pages) return;
  QWidget* page = shown ? m_sidebar : m_resultsPane;
  m_pages->setCurrentWidget(page);
  // The keys follow to the page now shown, or they would stay on a hidden control.
  for (QAbstractButton* row : m_categoryRows) {
    if (shown && row->isChecked()) row->setFocus(Qt::OtherFocusReason);
  }
  if (!shown) m_back->setFocus(Qt::OtherFocusReason);
}

// False whenever both panes are shown side by side, since there is no page to switch.
bool FavoritesView::categoriesShown() const {
  return m_pages && m_pages->currentWidget() == m_sidebar;
}

// Called after construction and on every notification until the load action exists. The flag is
// set before the deferred call, so several notifications in a row still start one load.
void FavoritesView::maybeFirstLoad() {
  if (m_loadedOnce || !m_state || !m_state->actions().loadFavorites) return;
  m_loadedOnce = true;
  QPointer<FavoritesView> self(this);
  // Waits until the constructor or the notification has returned. The category is read when the
  // timer fires, so a choice made in between is respected.
  QTimer::singleShot(0, this, [self] {
    if (self) self->load(self->m_category);
  });
}

// Asks the state to load a category and shows the ring meanwhile. The answer is not returned here:
// the list is read from the state in shown().
QCoro::Task<void> FavoritesView::load(FavoriteCategory category) {
  if (!m_state || !m_state->actions().loadFavorites) co_return;
  QPointer<FavoritesView> self(this);
  // If loading images takes number 1 and files are chosen before it ends, that load takes number
  // 2. The first one then finds a different number and leaves the ring to the second.
  const quint64 g = ++m_loadGeneration;
  m_loading = true;
  rebuild();
  try {
    // For "all" the kind is absent, which asks for favorites of every kind.
    co_await m_state->actions().loadFavorites(favoriteCategoryEntry(category).kind);
  } catch (const std::exception&) {
    // The session controller has shown its own banner.
  }
  if (!self || m_loadGeneration != g) co_return;
  // Reached after a failure as well, so the ring does not stay when loading fails.
  m_loading = false;
  rebuild();
}

void FavoritesView::selectCategory(FavoriteCategory category) {
  if (category == m_category) return;
  m_category = category;
  for (size_t i = 0; i < m_categoryRows.size(); ++i) {
    m_categoryRows[i]->setChecked(favoriteCategories()[i].category == category);
  }
  m_title->setTitle(favoriteCategoryEntry(category).label);
  // Filters the favorites already held by the new kind at once. This is the lasting result when no
  // load action is set, because load() then returns without a rebuild.
  rebuild();
  // Starts the search afresh, which drops the earlier answer and any search still on its way.
  if (!m_query.trimmed().isEmpty()) setQuery(m_query);
  load(category);
}

// Starts a new round for the typed text: older searches are invalidated, the local filter is shown
// at once and the search is scheduled. Typing "a" and then "ab" within the delay cancels the first
// timer, so one search runs. If the search for "a" had already started, its answer carries an old
// generation and is dropped.
void FavoritesView::setQuery(const QString& text) {
  const QString trimmed = text.trimmed();
  m_searchTimer.cancel();
  const quint64 g = ++m_searchGeneration;
  m_query = text;
  // No value means that no answer has come yet, which turns the local filter on; an empty list
  // would mean that the search found nothing. It must be reset before rebuild() for the filter to
  // apply.
  m_results.reset();
  m_search->setQuery(text);
  rebuild();
  // A query of spaces alone starts no search and keeps everything in the list, as the local filter
  // trims it to nothing.
  if (trimmed.isEmpty() || !m_state || !m_state->actions().searchFavorites) return;
  QPointer<FavoritesView> self(this);
  // The callback keeps the text and generation of this call, not the members, which may have moved
  // on by then.
  m_searchTimer = m_scheduler.schedule(kSearchDelay, [self, trimmed, g] {
    if (self) self->runSearch(trimmed, g);
  });
}

QCoro::Task<void> FavoritesView::runSearch(QString text, quint64 generation) {
  if (!m_state || !m_state->actions().searchFavorites) co_return;
  QPointer<FavoritesView> self(this);
  std::vector<FavoriteSummary> answer;
  try {
    answer = co_await m_state->actions().searchFavorites(text);
  } catch (const std::exception& error) {
    // A failure of an outdated search stays silent. For the current one the results remain unset,
    // so the list goes on showing the local filter.
    if (self && m_searchGeneration == generation && m_state) {
      m_state->showBanner(QStringLiteral("收藏搜索失败：") + QString::fromUtf8(error.what()));
    }
    co_return;
  }
  if (!self || m_searchGeneration != generation) co_return;
  m_results = std::move(answer);
  rebuild();
}

// Computes the list from copies and leaves the members alone. Its source is the search answer plus
// local tag matches, or else all favorites held by the state. The category applies in both cases.
std::vector<FavoriteSummary> FavoritesView::shown() const {
  std::vector<FavoriteSummary> source;
  std::vector<FavoriteSummary> listed;
  if (m_state) {
    for (const auto& favorite : *m_state->favorites().favorites()) listed.push_back(*favorite);
  }
  if (m_results) {
    source = *m_results;
    // The core searches titles and bodies only; a tag that a card shows is found here, among the
    // favorites the section holds, and joins the answer in its place by time.
    for (const FavoriteSummary& favorite : listed) {
      // Compared by id, so a favorite that matches by its title and by a tag appears once.
      const bool answered = std::any_of(source.begin(), source.end(), [&](const auto& hit) {
        return hit.favId == favorite.favId;
      });
      if (!answered && favoriteTagMatchesQuery(favorite, m_query)) source.push_back(favorite);
    }
    // Newest first. The sort is stable, so at equal times the answer's own hits stay ahead of the
    // tag matches appended to them.
    std::stable_sort(source.begin(), source.end(), [](const auto& a, const auto& b) {
      return a.createdAt > b.createdAt;
    });
  } else {
    source = std::move(listed);
  }
  const std::optional<QString>& kind = favoriteCategoryEntry(m_category).kind;
  std::vector<FavoriteSummary> out;
  // Once an answer is there its hits are not tested against the text again, so the search alone
  // decides what matched.
  const bool localFilter = !m_query.isEmpty() && !m_results;
  for (FavoriteSummary& favorite : source) {
    // Needed for search answers too, because the search is sent the text without the category.
    if (kind && favorite.kind != *kind) continue;
    if (localFilter && !favoriteMatchesQuery(favorite, m_query)) continue;
    out.push_back(std::move(favorite));
  }
  return out;
}

// Visibility in Qt depends on the parents as well, so the result is also empty while the view or
// its results page is hidden.
QString FavoritesView::countText() const {
  return m_count->isVisible() ? m_count->text() : QString();
}

// Replaces the body as a whole instead of updating single cards. The ring takes precedence over a
// list that is already there, and an empty list is answered in words.
void FavoritesView::rebuild() {
  const std::vector<FavoriteSummary> list = shown();
  m_count->setText(QString::number(list.size()) + QStringLiteral(" 项结果"));
  m_count->setVisible(!m_query.isEmpty());
  if (m_body) {
    m_bodyHolder->removeWidget(m_body);
    m_body->hide();
    // Deleted later because the rebuild may have been set off by a button inside this very body.
    // Until the event loop removes it, the old body is out of the layout and hidden.
    m_body->deleteLater();
    m_body = nullptr;
  }
  if (m_loading) {
    auto* box = new QWidget;
    auto* center = new QVBoxLayout(box);
    auto* ring = new ProgressRing(20, 2, box);
    ring->setAccessibleName(QStringLiteral("正在加载收藏"));
    center->addWidget(ring, 0, Qt::AlignCenter);
    m_body = box;
  } else if (list.empty()) {
    // Said in words: the section's placeholder glyph alone would not tell "nothing saved" from
    // "nothing found".
    const QString said =
        m_query.isEmpty() ? QStringLiteral("暂无收藏") : QStringLiteral("没有找到相关收藏");
    QLabel* empty = plainLabel(said, 13, 0.45, nullptr);
    empty->setAccessibleName(said);
    m_body = empty;
  } else {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(16, 8, 16, 8);
    rows->setSpacing(8);
    for (const FavoriteSummary& favorite : list) {
      rows->addWidget(buildRow(favorite, column), 0, Qt::AlignHCenter);
    }
    // Takes up the spare height, so that a few cards stay at the top instead of spreading out.
    rows->addStretch();
    scroll->setWidget(column);
    m_body = scroll;
  }
  m_bodyHolder->addWidget(m_body);
}

// Builds one card: the clickable area with picture and texts, then the buttons whose actions exist
// now. The click handlers hold their own copy of the favorite, because the list it comes from is
// local to rebuild() and gone before a click.
QWidget* FavoritesView::buildRow(const FavoriteSummary& favorite, QWidget* parent) {
  const AppActions& actions = m_state->actions();
  auto* card = new QWidget(parent);
  fillWith(card, DSColors::of(palette()).listBackground());
  card->setMaximumWidth(541);
  card->setMinimumWidth(320);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* line = new QHBoxLayout(card);
  line->setContentsMargins(0, 0, 10, 0);
  line->setSpacing(4);
  const QString title = favoriteTitleOf(favorite);
  auto* open = new CardArea(card);
  open->setAccessibleName(QStringLiteral("打开收藏：") + title);
  auto* openRow = new QHBoxLayout(open);
  openRow->setContentsMargins(10, 10, 10, 10);
  openRow->setSpacing(12);
  openRow->addWidget(new FavoriteThumbnail(favorite, *m_state, open), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(plain(title, 14, 1, open, 2));
  if (!favorite.body.isEmpty()) texts->addWidget(plain(favorite.body, 12, 0.6, open, 3));
  if (favorite.sizeBytes) texts->addWidget(plain(fileSizeText(*favorite.sizeBytes), 12, 0.6, open));
  if (!favorite.tags.isEmpty()) {
    QStringList marked;
    for (const QString& tag : favorite.tags) marked << QStringLiteral("#") + tag;
    texts->addWidget(plain(marked.join(QStringLiteral("  ")), 12, 0.6, open));
  }
  QPointer<AppState> watched = m_state;
  QString last = favoriteSourceOf(favorite, [watched](const QString& id) {
    return watched ? watched->displayNameOfUser(id) : QString();
  });
  // The time is in milliseconds since the epoch; zero or less shows the source without a date.
  if (favorite.createdAt > 0) {
    last += QStringLiteral("  ") +
            listTimestamp(QDateTime::fromMSecsSinceEpoch(favorite.createdAt).toLocalTime());
  }
  texts->addWidget(plain(last, 11, 0.45, open));
  texts->addStretch();
  openRow->addLayout(texts, 1);
  line->addWidget(open, 1);
  QPointer<QWidget> context(this);
  connect(open, &QAbstractButton::clicked, this, [this, context, favorite] {
    if (m_state) showFavoritePreview(context, *m_state, favorite);
  });
  // Both actions are required, since editTags() first fetches the current tags and then stores the
  // new ones.
  if (actions.setFavoriteTags && actions.getFavorite) {
    auto* tags = new GlyphButton(AppIcon::tag, AppIconVariant::outline, 28, 16, 0.6,
                                 QStringLiteral("编辑收藏标签"), card);
    tags->setToolTip(QStringLiteral("编辑收藏标签"));
    connect(tags, &QAbstractButton::clicked, this, [this, favorite] { editTags(favorite); });
    line->addWidget(tags);
  }
  // Depends on the favorite alone and not on an action slot, so it can appear before it is known
  // whether a file can be had.
  if (favoriteHasAttachment(favorite)) {
    auto* save = new GlyphButton(AppIcon::download, AppIconVariant::outline, 28, 16, 0.6,
                                 QStringLiteral("另存为"), card);
    save->setToolTip(QStringLiteral("另存为"));
    connect(save, &QAbstractButton::clicked, this, [this, context, favorite] {
      if (m_state) saveFavoriteAs(context, *m_state, favorite);
    });
    line->addWidget(save);
  }
  if (actions.removeFavorite) {
    line->addSpacing(8);
    auto* remove = new GlyphButton(AppIcon::trash, AppIconVariant::outline, 28, 14, 0.55,
                                   QStringLiteral("删除收藏：") + favorite.title, card);
    remove->setToolTip(QStringLiteral("删除收藏"));
    remove->setCursor(Qt::PointingHandCursor);
    connect(remove, &QAbstractButton::clicked, this,
            [this, favorite] { confirmRemoval(favorite); });
    line->addWidget(remove);
  }
  return card;
}

void FavoritesView::compose() {
  if (!m_state || !m_state->actions().createFavoriteNote || !m_noteComposer) return;
  QPointer<FavoritesView> self(this);
  // The composer may answer after the view has gone, so the callback checks before it creates the
  // note.
  m_noteComposer(this, [self](FavoriteNoteDraft draft) {
    if (self) self->createNote(std::move(draft));
  });
}

// The draft is taken by value so that it lives in the coroutine's frame across the wait.
QCoro::Task<void> FavoritesView::createNote(FavoriteNoteDraft draft) {
  if (!m_state || !m_state->actions().createFavoriteNote) co_return;
  // After the wait the view may no longer exist. This local copy in the frame is used from here
  // on, so no member is touched again.
  QPointer<AppState> state = m_state;
  const std::optional<QString> failure =
      co_await state->actions().createFavoriteNote(draft.title, draft.body);
  // A value is the text of a failure; none means success, and nothing more is done here.
  if (failure && state) state->showBanner(QStringLiteral("写笔记失败：") + *failure);
}

// Deletes nothing by itself: the removal starts when the dialog calls back, by which time the view
// may be gone. The favorite is copied into the callback for that reason.
void FavoritesView::confirmRemoval(const FavoriteSummary& favorite) {
  if (!m_state || !m_state->actions().removeFavorite || !m_confirmDelete) return;
  QPointer<FavoritesView> self(this);
  m_confirmDelete(this, [self, favorite] {
    if (self) self->remove(favorite);
  });
}

QCoro::Task<void> FavoritesView::remove(FavoriteSummary favorite) {
  if (!m_state || !m_state->actions().removeFavorite) co_return;
  QPointer<AppState> state = m_state;
  const std::optional<QString> failure = co_await state->actions().removeFavorite(favorite.favId);
  // Shown as it comes, without a prefix like the one used for notes.
  if (failure && state) state->showBanner(*failure);
}

// Reads the favorite again before opening the editor, so that editing starts from its current tags
// and not from those the card was built with.
QCoro::Task<void> FavoritesView::editTags(FavoriteSummary favorite) {
  if (!m_state || !m_state->actions().getFavorite || !m_state->actions().setFavoriteTags) {
    co_return;
  }
  QPointer<FavoritesView> self(this);
  QPointer<AppState> state = m_state;
  const std::optional<FavoriteSummary> current =
      co_await state->actions().getFavorite(favorite.favId);
  // If the favorite cannot be found any more, no editor opens.
  if (!self || !state || !current) co_return;
  const QString favId = favorite.favId;
  runFavoriteTagEditor(this, current->tags,
                       [state, favId](QStringList pieces) -> QCoro::Task<std::optional<QString>> {
                         // The editor can stay open for long, so the state and its action are
                         // tested again at the moment of saving. The returned text is the failure
                         // to report.
                         if (!state || !state->actions().setFavoriteTags) {
                           co_return QStringLiteral("标签保存暂不可用");
                         }
                         co_return co_await state->actions().setFavoriteTags(favId, pieces);
                       });
}

}  // namespace norvalet::ui
