/*
 * Builds the moments screen: a scrolling column of cover, post cells and footer under a floating
 * header, plus an activity pop-over and a separate dialog with the user's own posts. State
 * notifications drive sync(), which matches the cells to the posts and then refreshes the header
 * and footer. Scrolling and resizing drive updateNearness(), which decides which cells may fetch
 * and when the next page is asked for. A click in the pop-over goes to locate(), which may first
 * have to load the post and then scrolls to its cell. Work that crosses an await or a zero timer
 * checks afterwards that the view and the request still stand.
 */
#include "ui/moments/moments_view.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/app_state.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/timestamps.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/glyph_button.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/plain_label.h"
#include "ui/kit/progress_ring.h"
#include "ui/moments/moment_cell.h"
#include "ui/moments/moment_colours.h"
#include "ui/moments/moment_interaction.h"
#include "ui/moments/moments_cover.h"

namespace norvalet::ui {
namespace {

// Counts milliseconds from the clock's own epoch, so TimePoint has to count from the Unix epoch.
// Anything finer than a millisecond is cut off.
QDateTime toDateTime(TimePoint time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// The braces fill MomentCellActions by position, so this order has to follow the order of its
// fields. Callers test such actions before use elsewhere in this view, because an action may be
// unset.
MomentCellActions cellActions(const AppState& state) {
  const AppActions& actions = state.actions();
  return {actions.setMomentLike, actions.commentOnMoment, actions.deleteMoment,
          actions.loadMomentInteractions};
}

// A glyph control over the feed's top-left corner.
GlyphButton* headerAction(AppIcon icon, const QString& label, QWidget* parent) {
  auto* button = new GlyphButton(icon, AppIconVariant::outline, 28, 18, 0.8, label, parent);
  button->setToolTip(label);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

// Picks the wording by age: 59 s gives 刚刚, 150 s gives "2 分钟前", and 7300 s within one local day
// gives "2 小时前". A createdAt ahead of now yields negative seconds and so also reads 刚刚.
QString momentActivityTime(const QDateTime& createdAt, const QDateTime& now) {
  const qint64 seconds = createdAt.secsTo(now);
  if (seconds < 60) return QStringLiteral("刚刚");
  if (seconds < 3600) return QStringLiteral("%1 分钟前").arg(seconds / 60);
  // The calendar day decides here, not the number of hours: a post from 23:00 seen at 01:30 is
  // only 2.5 hours old but already goes to listTimestamp().
  if (createdAt.toLocalTime().date() == now.toLocalTime().date()) {
    return QStringLiteral("%1 小时前").arg(seconds / 3600);
  }
  return listTimestamp(createdAt, now);
}

// ---- the activity pop-over

namespace {

// One entry: the actor, the time, a heart or the comment text; a click selects the post.
class ActivityEntry : public QPushButton {
 public:
  // A null post means the activity's post is not among the loaded ones; the entry is still built,
  // with a blank preview. The post is read only during construction and not kept.
  ActivityEntry(AppState& state, const MomentActivity& activity, const MomentPost* post,
                QWidget* parent)
      : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    const QString actor = state.displayNameOfUser(activity.actorUserId);
    // Every kind other than "like" is shown as a comment, using the activity's text.
    const bool like = activity.kind == QLatin1String("like");
    setAccessibleName(actor + QStringLiteral(" ") +
                      (like ? QStringLiteral("赞了你") : activity.text));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    auto* face = new Avatar(actor, activity.actorUserId, 36, false, 4, std::nullopt, this);
    face->usePictures(&state.avatars());
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(face, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    QLabel* name = plainLabel(actor, 13, 1.0, this);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The colour is written into the style sheet as a fixed value, so it does not follow a theme
    // change. MomentActivityPopover::sync() rebuilds the entries when the brightness changes.
    name->setStyleSheet(QStringLiteral("color:%1;").arg(
        QColor::fromRgba(DSColors::of(palette()).personName()).name()));
    top->addWidget(name, 1);
    top->addWidget(plainLabel(momentActivityTime(toDateTime(activity.createdAt),
                                                 QDateTime::currentDateTime()),
                              11, 0.5, this));
    column->addLayout(top);
    if (like) {
      column->addWidget(new AppIconView(AppIcon::heart, AppIconVariant::outline, 14,
                                        QColor::fromRgba(DSColors::of(palette()).personName()),
                                        this));
    } else {
      QLabel* text = plainLabel(activity.text, 12, 1.0, this);
      text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      text->setWordWrap(true);
      text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3);
      column->addWidget(text);
    }
    row->addLayout(column, 1);
    QLabel* preview = plainLabel(post ? post->text : QString(), 10, 0.5, this);
    preview->setFixedSize(40, 40);
    preview->setWordWrap(true);
    preview->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    row->addWidget(preview, 0, Qt::AlignTop);
    // The labels and the avatar lie on top of the button and would otherwise be the target of
    // mouse events. Passing them through makes the whole entry one click area; this must run after
    // all children exist.
    for (QWidget* child : findChildren<QWidget*>()) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setMinimumHeight(60);
  }
};

}  // namespace

// The first sync() runs at the end, once the layout it adds the body to is in place. Using the
// pop-over as the connection's context ends the subscription when it is destroyed.
MomentActivityPopover::MomentActivityPopover(AppState& state,
                                             std::function<void(const QString&)> onSelect,
                                             QWidget* parent)
    : QWidget(parent), m_state(&state), m_onSelect(std::move(onSelect)) {
  setFixedSize(360, 460);
  setAccessibleName(QStringLiteral("全部互动消息"));
  fillWithToken(this, &DSColors::chatBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  QLabel* title = plainLabel(QStringLiteral("全部互动消息"), 14, 1.0, this, QFont::Bold);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  // The list follows the state: the activities arrive after the pop-over has opened.
  connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
  sync();
}

// Rebuilds the whole body instead of patching it. Notifications arrive for any aspect of the
// state, so the early return matters: a rebuild makes a new scroll area, which starts at the top
// again and would lose the reader's place.
void MomentActivityPopover::sync() {
  if (!m_state) return;
  const auto activities = m_state->moments().momentActivities();
  const auto posts = m_state->moments().moments();
  const Brightness brightness = DSColors::of(palette()).brightness();
  if (m_body && activities == m_shownActivities && posts == m_shownPosts &&
      brightness == m_shownBrightness) {
    return;
  }
  m_shownBrightness = brightness;
  m_shownActivities = activities;
  m_shownPosts = posts;
  // Deletion is deferred because the rebuild may be running inside a signal from one of the old
  // entries. Hiding the old body takes it out of the layout's space at once, so the new one does
  // not share the room with it.
  if (m_body) {
    m_body->hide();
    m_body->deleteLater();
  }
  if (activities->empty()) {
    QLabel* none = plainLabel(QStringLiteral("暂无互动消息"), 13, 0.5, this);
    none->setAlignment(Qt::AlignCenter);
    m_body = none;
  } else {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    setAccessibleRole(scroll, QAccessible::Grouping);
    scroll->setAccessibleName(QStringLiteral("互动消息列表"));
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const auto& activity : *activities) {
      const MomentPost* post = nullptr;
      for (const auto& candidate : *posts) {
        if (candidate->postId == activity->postId) {
          post = candidate.get();
          break;
        }
      }
      auto* entry = new ActivityEntry(*m_state, *activity, post, list);
      // The click handler holds its own copy of the id, so it does not depend on the activity
      // object after the list has been replaced.
      const QString postId = activity->postId;
      connect(entry, &QPushButton::clicked, this, [this, postId] {
        if (m_onSelect) m_onSelect(postId);
      });
      rows->addWidget(entry);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    m_body = scroll;
  }
  static_cast<QVBoxLayout*>(layout())->addWidget(m_body, 1);
  // After the first build the pop-over is usually visible already, and a child added to a visible
  // parent stays hidden until it is shown.
  m_body->show();
}

// ---- the feed

MomentsView::MomentsView(AppState& state, MomentsViewInputs inputs, MomentComposerHooks composer,
                         Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      m_state(&state),
      m_inputs(std::move(inputs)),
      m_composer(std::move(composer)),
      m_scheduler(scheduler) {
  fillWithToken(this, &DSColors::chatBackground);

  m_scroll = new QScrollArea;
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  setAccessibleRole(m_scroll, QAccessible::Grouping);
  m_scroll->setAccessibleName(QStringLiteral("朋友圈"));
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  auto* centring = new QHBoxLayout(holder);
  centring->setContentsMargins(0, 0, 0, 0);
  m_column = new QWidget(holder);
  // The box layout centres a widget that has reached its maximum width. placeHeader() computes the
  // same left edge by hand, so the two have to change together.
  m_column->setMaximumWidth(kColumnWidth);
  centring->addWidget(m_column);
  m_columnLayout = new QVBoxLayout(m_column);
  m_columnLayout->setContentsMargins(0, 0, 0, 0);
  m_columnLayout->setSpacing(0);
  m_cover = new MomentsCover(state, {}, m_column);
  m_cover->setOnExpandedChanged([this](bool expanded) {
    m_coverExpanded = expanded;
    placeHeader();
  });
  // The cover must stay at index 0, since syncCells() inserts posts from index 1 on. The empty
  // pane, the footer and the stretch are pushed down behind them.
  m_columnLayout->addWidget(m_cover);
  m_empty = new QWidget(m_column);
  m_empty->setFixedHeight(240);
  auto* emptyLayout = new QVBoxLayout(m_empty);
  emptyLayout->addWidget(new EmptyPanePlaceholder(QStringLiteral("朋友圈还没有内容"), m_empty));
  m_columnLayout->addWidget(m_empty);
  m_footer = new QWidget(m_column);
  m_footer->setFixedHeight(56);
  auto* footerLayout = new QHBoxLayout(m_footer);
  footerLayout->addStretch(1);
  m_footerSpinner = new ProgressRing(18, 2, m_footer);
  footerLayout->addWidget(m_footerSpinner);
  m_footerText = plainLabel(QStringLiteral("没有更多动态了"), 11, 0.6, m_footer);
  footerLayout->addWidget(m_footerText);
  auto* more = new QPushButton(QStringLiteral("加载更多"), m_footer);
  more->setFlat(true);
  more->setCursor(Qt::PointingHandCursor);
  // The button does not consult m_footerAskedFor, so it can ask again for a page that the
  // automatic load has already asked for once.
  connect(more, &QPushButton::clicked, this, [this] {
    m_region->dismiss();
    if (m_state && m_state->actions().loadMoreMoments) m_state->actions().loadMoreMoments();
  });
  m_footerMore = more;
  footerLayout->addWidget(more);
  footerLayout->addStretch(1);
  m_columnLayout->addWidget(m_footer);
  m_columnLayout->addStretch(1);
  m_scroll->setWidget(holder);

  m_region = new MomentInteractionRegion(m_scroll, &state, this);

  m_header = new QWidget(this);
  m_header->setObjectName(QStringLiteral("momentsHeader"));
  auto* headerRow = new QHBoxLayout(m_header);
  headerRow->setContentsMargins(8, 4, 8, 4);
  headerRow->setSpacing(12);
  m_bell = headerAction(AppIcon::bell, QStringLiteral("全部互动消息"), m_header);
  connect(m_bell, &QAbstractButton::clicked, this, [this] { toggleActivities(); });
  headerRow->addWidget(m_bell);
  m_bellDot = new QWidget(m_bell);
  m_bellDot->setAccessibleName(QStringLiteral("有未读互动消息"));
  // The dot is a child of the bell and covers part of it; without this attribute a click on the
  // dot would not reach the bell.
  m_bellDot->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_bellDot->setStyleSheet(QStringLiteral("background:#FA5151;border-radius:4px;"));
  m_bellDot->setGeometry(20, 0, 8, 8);
  m_compose = headerAction(AppIcon::camera, QStringLiteral("发朋友圈"), m_header);
  connect(m_compose, &QAbstractButton::clicked, this, [this] { openComposer(); });
  headerRow->addWidget(m_compose);
  m_refresh = headerAction(AppIcon::refresh, QStringLiteral("刷新朋友圈"), m_header);
  connect(m_refresh, &QAbstractButton::clicked, this, [this] { refresh(); });
  headerRow->addWidget(m_refresh);
  // The back control is a child of the view, not of the header row, because placeHeader()
  // positions and hides it separately.
  m_back = headerAction(AppIcon::chevronLeft, QStringLiteral("返回发现"), this);
  connect(static_cast<QAbstractButton*>(m_back), &QAbstractButton::clicked, this, [this] {
    if (m_inputs.onBack) m_inputs.onBack();
  });

  connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    updateScrollState();
    updateNearness();
  });
  connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
  sync();
}

// Advancing the generation retires the guard of a locate() that is still waiting.
MomentsView::~MomentsView() { m_locate.advance(); }

// Counts the cover and the footer as one item each and the empty pane as one more when there are
// no posts: 3 for an empty feed, 7 for five posts.
int MomentsView::itemCount() const {
  return 2 + (m_cells.empty() ? 1 : int(m_cells.size()));
}

MomentCell* MomentsView::cellFor(const QString& postId) const {
  const auto found = m_cells.find(postId);
  return found == m_cells.end() ? nullptr : found->second;
}

// Both transitions are worked out before m_inputs is overwritten, as they compare old with new.
// scrollToTop acts by changing: passing the same value again does nothing. Leaving the page or
// jumping to the top also cancels a pending locate(), which would otherwise scroll the feed
// afterwards.
void MomentsView::setInputs(MomentsViewInputs inputs) {
  const bool left = m_inputs.active && !inputs.active;
  const bool toTop = inputs.scrollToTop != m_inputs.scrollToTop;
  m_inputs = std::move(inputs);
  if (left) {
    m_region->dismiss();
    m_locate.advance();
    // The pop-over closes when control is back in the event loop, not inside this call. With the
    // view as context, the timer is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (m_popover) m_popover->close();
    });
  }
  if (toTop) {
    m_region->dismiss();
    m_locate.advance();
    QTimer::singleShot(0, this, [this] { m_scroll->verticalScrollBar()->setValue(0); });
  }
  sync();
}

// Can be called at any time and repeatedly; it derives everything from the current state and
// inputs. The header is placed after the button visibilities are set, because its width depends on
// them.
void MomentsView::sync() {
  if (!m_state) return;
  m_cover->setUserId(m_state->identity() ? m_state->identity()->userId : QString());
  syncCells();
  const bool canPublish = static_cast<bool>(m_state->actions().publishMoment) ||
                          static_cast<bool>(m_state->actions().publishMomentWithOptions);
  m_compose->setVisible(canPublish);
  m_refresh->setVisible(static_cast<bool>(m_state->actions().refreshMoments));
  m_refresh->setEnabled(!m_refreshing);
  m_refresh->setAccessibleName(m_refreshing ? QStringLiteral("正在刷新朋友圈")
                                            : QStringLiteral("刷新朋友圈"));
  m_bellDot->setVisible(m_state->moments().momentActivityUnread() > 0);
  syncFooter();
  placeHeader();
  // Cells inserted just now are shown and laid out only when the event loop runs, so their places
  // cannot be judged yet.
  QTimer::singleShot(0, this, [this] { updateNearness(); });
}

// Matches cells to posts by post id, in feed order. Inserting a widget that is already in the
// layout moves it: going from A, B, C to B, C gives B, A, C and then B, C, A, after which A is
// hidden and deleted.
void MomentsView::syncCells() {
  const auto& posts = *m_state->moments().moments();
  const QString me = m_state->identity() ? m_state->identity()->userId : QString();
  std::map<QString, MomentCell*> kept;
  // Cells follow their posts: a post keeps its cell (with its view state) across updates.
  int index = 1;
  for (const auto& post : posts) {
    MomentCell* cell = cellFor(post->postId);
    if (!cell) {
      cell = new MomentCell(*m_state, post, me, cellActions(*m_state), m_scheduler, m_column);
    } else {
      cell->setPost(post);
    }
    kept[post->postId] = cell;
    m_columnLayout->insertWidget(index++, cell);
  }
  for (auto& [postId, cell] : m_cells) {
    if (!kept.contains(postId)) {
      // The region may be showing controls for the post that is going away, so it is dismissed
      // before the cell is deleted.
      if (m_region->openPostId() == postId ||
          (m_region->active() && m_region->active()->first == postId)) {
        m_region->dismiss();
      }
      cell->hide();
      cell->deleteLater();
    }
  }
  // Replacing the map has to wait until here: cellFor() and the removal loop both read the old
  // one.
  m_cells = std::move(kept);
  m_empty->setVisible(m_cells.empty());
}

// At most one of the three parts shows: the spinner while loading, the button when idle with more
// to come, the closing text when idle at the end. Without a load action the whole footer is
// hidden, which also stops the automatic load in updateNearness().
void MomentsView::syncFooter() {
  const auto& moments = m_state->moments();
  const bool canLoad = static_cast<bool>(m_state->actions().loadMoreMoments);
  m_footer->setVisible(canLoad);
  m_footerSpinner->setVisible(moments.momentsLoading());
  m_footerText->setVisible(!moments.momentsLoading() && !moments.momentsHasMore());
  m_footerMore->setVisible(!moments.momentsLoading() && moments.momentsHasMore());
}

void MomentsView::updateNearness() {
  // Places are read only from a laid-out column: before that every cell sits at the top.
  if (!m_state || !isVisible()) return;
  // The layouts are activated from the outside in, because each one's size determines the space
  // the next has to work with.
  m_region->layout()->activate();
  m_scroll->widget()->layout()->activate();
  m_column->layout()->activate();
  // The range is in the coordinates of the scrolled content. At scroll value 1000 with a viewport
  // 600 high it runs from 1000 - kCacheExtent to 1600 + kCacheExtent, and a widget that only
  // touches an edge counts as near.
  const int top = m_scroll->verticalScrollBar()->value() - kCacheExtent;
  const int bottom = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height() +
                     kCacheExtent;
  const auto near = [&](QWidget* widget) {
    const QRect box(widget->mapTo(m_scroll->widget(), QPoint(0, 0)), widget->size());
    return widget->isVisible() && box.bottom() >= top && box.top() <= bottom;
  };
  for (auto& [postId, cell] : m_cells) cell->setFetchAllowed(near(cell));
  // The footer's automatic page load: once per distinct last post, when the footer is near.
  const auto& moments = m_state->moments();
  const auto& posts = *moments.moments();
  const QString last = posts.empty() ? QString() : posts.back()->postId;
  // Remembering the last post id keeps a load that brings nothing new from being repeated on every
  // scroll step. m_footerPending covers the time between queuing the request and running it.
  if (!m_footer->isVisible() || !near(m_footer) || !moments.momentsHasMore() ||
      moments.momentsLoading() || m_footerAskedFor == last || m_footerPending) {
    return;
  }
  m_footerAskedFor = last;
  m_footerPending = true;
  QTimer::singleShot(0, this, [this] {
    m_footerPending = false;
    // The state is read again because a load may have started, or the end been reached, since the
    // timer was queued.
    if (!m_state || m_state->moments().momentsLoading() || !m_state->moments().momentsHasMore())
      return;
    m_region->dismiss();
    if (m_state->actions().loadMoreMoments) m_state->actions().loadMoreMoments();
  });
}

// Runs on every scroll step but restyles the header only when the value crosses the threshold.
void MomentsView::updateScrollState() {
  const bool scrolled = m_scroll->verticalScrollBar()->value() > 1;
  if (scrolled == m_scrolled) return;
  m_scrolled = scrolled;
  placeHeader();
}

// Keeps the header aligned with the centred column. In a view 200 px wider than kColumnWidth the
// column starts at 100, so the back control sits at x 116 and the header at 152, or at 116 when
// there is no onBack. In a narrower view the column starts at 0.
void MomentsView::placeHeader() {
  const int columnLeft = std::max(0, (width() - std::min(width(), kColumnWidth)) / 2);
  const bool narrowBack = static_cast<bool>(m_inputs.onBack);
  // In the narrow layout the back control takes the corner and the header bar sits beside it.
  m_back->move(columnLeft + 16, 10);
  m_header->adjustSize();
  m_header->move(columnLeft + 16 + (narrowBack ? 36 : 0), 8);
  // The selector by object name keeps the background on the bar itself and off the buttons inside
  // it.
  m_header->setStyleSheet(
      m_scrolled ? QStringLiteral("#momentsHeader{background:%1;border-radius:6px;}")
                       .arg(withOpacity(QColor::fromRgba(
                                            DSColors::of(palette()).chatBackground()),
                                        0.94)
                                .name(QColor::HexArgb))
                 : QString());
  m_header->setAttribute(Qt::WA_StyledBackground, m_scrolled);
  // Over the cover the glyphs are white; over the page they take the text colour.
  for (QWidget* control : {m_header, m_back}) {
    // Starting from the view's own palette each time is what undoes the white once the feed is
    // scrolled.
    QPalette ink = palette();
    if (!m_scrolled) ink.setColor(QPalette::WindowText, Qt::white);
    control->setPalette(ink);
  }
  // While the cover is expanded nothing floats over it.
  m_header->setVisible(!m_coverExpanded);
  m_back->setVisible(!m_coverExpanded && static_cast<bool>(m_inputs.onBack));
  // The region fills the whole view, so both controls have to be stacked above it to be seen and
  // clicked.
  m_header->raise();
  m_back->raise();
}

// Events before the first body exists are ignored, as the constructor is still at work. Afterwards
// sync() notices the changed brightness and rebuilds the entries with the new colours.
void MomentActivityPopover::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!isThemeChange(event) || !m_body) return;
  fillWithToken(this, &DSColors::chatBackground);
  sync();
}

void MomentsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The first fill comes in the constructor, before the parts exist.
  if (!isThemeChange(event) || !m_back) return;
  fillWithToken(this, &DSColors::chatBackground);
  // The dimmed colour is derived from the theme's text colour, so it is computed again here with
  // the same 0.6 as in the constructor.
  QPalette dim = m_footerText->palette();
  dim.setColor(QPalette::WindowText, withOpacity(palette().color(QPalette::WindowText), 0.6));
  m_footerText->setPalette(dim);
  placeHeader();
}

// The view has no layout of its own, so the region is sized by hand. A taller viewport can bring
// more cells, or the footer, into range without any scrolling.
void MomentsView::resizeEvent(QResizeEvent*) {
  m_region->setGeometry(rect());
  m_cover->setAvailableHeight(height());
  placeHeader();
  updateNearness();
}

// m_refreshing blocks a second run, and the sync() on either side of the await disables and
// re-enables the button.
QCoro::Task<> MomentsView::refresh() {
  if (m_refreshing || !m_state || !m_state->actions().refreshMoments) co_return;
  QPointer<MomentsView> self(this);
  m_refreshing = true;
  sync();
  m_region->dismiss();
  // The copy lives in the coroutine's frame, so the callable stays alive while it is awaited even
  // if the state's actions are replaced.
  const auto action = m_state->actions().refreshMoments;
  co_await action();
  // The view may have been destroyed during the await; no member may be touched before this check.
  if (!self) co_return;
  m_refreshing = false;
  sync();
}

// The pop-over is a child of the window, not of this view, so it can outlive the view; its
// callback therefore goes through a guarded pointer.
void MomentsView::toggleActivities() {
  if (m_popover) {
    m_popover->close();
    return;
  }
  if (!m_state) return;
  QPointer<MomentsView> self(this);
  auto* popover = new MomentActivityPopover(
      *m_state,
      [self](const QString& postId) {
        if (self) self->locate(postId);
      },
      window());
  popover->setWindowFlags(Qt::Popup);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  // A pop-up is a top-level window, so its position has to be given in global coordinates.
  popover->move(m_bell->mapToGlobal(QPoint(0, m_bell->height() + 4)));
  popover->show();
  m_popover = popover;
  if (m_state->actions().openMomentActivities) m_state->actions().openMomentActivities();
}

void MomentsView::openComposer() {
  if (!m_state) return;
  m_region->dismiss();
  showMomentComposer(this, *m_state, m_composer);
}

// Leaves a tenth of the viewport free above the cell: a cell at 2000 in a viewport 600 high gives
// 1940. A cell at 0 gives -60, which is clamped to the bar's minimum. The layout has to be up to
// date, as both the cell's place and the bar's maximum come from it.
void MomentsView::scrollToCell(MomentCell* cell, bool animated) {
  QScrollBar* bar = m_scroll->verticalScrollBar();
  const int cellTop = cell->mapTo(m_scroll->widget(), QPoint(0, 0)).y();
  const int target = std::clamp(cellTop - int(0.1 * m_scroll->viewport()->height()),
                                bar->minimum(), bar->maximum());
  if (!animated) {
    bar->setValue(target);
    return;
  }
  // Two animations must not drive the bar at once. The new one starts from wherever the stopped
  // one left it.
  if (m_animation) m_animation->stop();
  auto* animation = new QPropertyAnimation(bar, "value", this);
  animation->setDuration(200);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  animation->setStartValue(bar->value());
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  m_animation = animation;
}

// The id is taken by value because the coroutine needs it after the await, when the pop-over entry
// that supplied it may be gone.
QCoro::Task<> MomentsView::locate(QString postId) {
  if (m_popover) m_popover->close();
  if (!m_state) co_return;
  QPointer<MomentsView> self(this);
  // Each call retires the guards of earlier ones, so the last request wins: if B is chosen while A
  // is still being prepared, A ends without scrolling or showing a banner.
  m_locate.advance();
  const Generation::Guard guard = m_locate.guard();
  // self is tested first, since the other two conditions read members of the view.
  const auto stillWanted = [&] { return self && self->m_inputs.active && guard.holds(); };
  if (!cellFor(postId)) {
    // Without a prepare action this stays false, and a post that has no cell ends in the banner.
    bool found = false;
    if (const auto prepare = m_state->actions().prepareMomentActivityTarget) {
      found = co_await prepare(postId);
    }
    if (!stillWanted()) co_return;
    if (!found) {
      if (m_state) m_state->showBanner(QStringLiteral("这条动态已删除或尚未加载"));
      co_return;
    }
    // Creates the cell for the post that has just been loaded, without waiting for a notification.
    // The lookup after it can still fail if the post is not in the feed.
    sync();
  }
  MomentCell* cell = cellFor(postId);
  if (!cell) co_return;
  // The cell's place is known once the column has been laid out.
  m_column->layout()->activate();
  // Brings the content to its new height, on which the scroll bar's range depends.
  m_scroll->widget()->adjustSize();
  scrollToCell(cell, true);
}

// ---- the own moments

void showOwnMoments(QWidget* context, AppState& state) {
  auto* dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("我的朋友圈"));
  dialog->setAccessibleName(QStringLiteral("我的朋友圈"));
  dialog->resize(620, 560);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 8, 16, 8);
  header->addWidget(new PaneTitle(QStringLiteral("我的朋友圈"), dialog), 1);
  auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
  close->setFlat(true);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  header->addWidget(close);
  column->addLayout(header);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  setAccessibleRole(scroll, QAccessible::Grouping);
  scroll->setAccessibleName(QStringLiteral("我的朋友圈"));
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  std::vector<Shared<MomentPost>> own;
  if (state.identity()) {
    for (const auto& post : *state.moments().moments()) {
      if (post->authorUserId == state.identity()->userId) own.push_back(post);
    }
    // Newest first; posts with the same createdAt keep their order from the feed.
    std::stable_sort(own.begin(), own.end(),
                     [](const auto& a, const auto& b) { return a->createdAt > b->createdAt; });
  }
  for (const auto& post : own) {
    // own has entries only if an identity was present above, which is why it is dereferenced here
    // without another test.
    auto* cell = new MomentCell(state, post, state.identity()->userId, cellActions(state),
                                QtScheduler::instance(), list);
    // No nearness is tracked in this dialog, so each cell may fetch from the start.
    cell->setFetchAllowed(true);
    rows->addWidget(cell);
  }
  if (own.empty()) {
    auto* empty = new EmptyPanePlaceholder(QStringLiteral("暂无动态"), list);
    empty->setFixedHeight(160);
    empty->setAccessibleName(QStringLiteral("暂无动态"));
    rows->addWidget(empty);
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(new MomentInteractionRegion(scroll, &state, dialog), 1);
  dialog->show();
}

}  // namespace norvalet::ui
