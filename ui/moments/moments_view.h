// The moments feed: one scrolling column with the own cover at the top, the loaded posts newest
// first (one `MomentCell` each, kept by post ID across updates) and the footer that loads older
// posts; over its top-left corner the activity bell with its pop-over, "发朋友圈", refresh and, in a
// narrow window, "返回发现". The whole view sits in a `MomentInteractionRegion`.
//
// Every cell is a widget in the scroll area, so pictures start downloading only for cells within
// `kCacheExtent` of the viewport, and the footer's automatic page load counts as "reached" once the
// footer comes within that extent. The footer asks at most once per distinct last post. A locate
// (from the activity pop-over) is ended by a later locate, leaving the section, a scroll-to-top
// request and disposal, through one generation counter.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "ui/app/models.h"
#include "ui/async/guards.h"
#include "ui/async/scheduler.h"
#include "ui/design/ds_tokens.h"
#include "ui/moments/moment_compose.h"

class QAbstractButton;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace norvalet::ui {

class AppState;
class MomentCell;
class MomentInteractionRegion;
class MomentsCover;

// "刚刚", "N 分钟前", "N 小时前" on the same day, else the list timestamp.
QString momentActivityTime(const QDateTime& createdAt, const QDateTime& now);

// The list of likes and comments others left: 360 x 460, an entry's click selects its post.
class MomentActivityPopover : public QWidget {
 public:
  MomentActivityPopover(AppState& state, std::function<void(const QString& postId)> onSelect,
                        QWidget* parent = nullptr);

 private:
  void sync();
  void changeEvent(QEvent* event) override;

  QPointer<AppState> m_state;
  std::function<void(const QString&)> m_onSelect;
  Brightness m_shownBrightness = Brightness::light;
  SharedList<MomentActivity> m_shownActivities;
  SharedList<MomentPost> m_shownPosts;
  QWidget* m_body = nullptr;
};

struct MomentsViewInputs {
  bool active = true;
  int scrollToTop = 0;
  std::function<void()> onBack;
};

class MomentsView : public QWidget {
 public:
  static constexpr int kColumnWidth = 560;
  // How far beyond the viewport a cell counts as near (its pictures start downloading).
  static constexpr int kCacheExtent = 250;

  MomentsView(AppState& state, MomentsViewInputs inputs, MomentComposerHooks composer = {},
              Scheduler& scheduler = QtScheduler::instance(), QWidget* parent = nullptr);
  ~MomentsView() override;

  void setInputs(MomentsViewInputs inputs);
  QScrollArea* scrollArea() const { return m_scroll; }
  MomentInteractionRegion* region() const { return m_region; }
  // The items of the column: the cover, the cells (or the empty placeholder) and the footer.
  int itemCount() const;
  MomentCell* cellFor(const QString& postId) const;
  bool scrolled() const { return m_scrolled; }
  QAbstractButton* refreshButton() const { return m_refresh; }
  MomentsCover* cover() const { return m_cover; }
  QWidget* header() const { return m_header; }
  QWidget* activityPopover() const { return m_popover; }

  QCoro::Task<> refresh();
  QCoro::Task<> locate(QString postId);
  void toggleActivities();
  void openComposer();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void sync();
  void syncCells();
  void syncFooter();
  void updateNearness();
  void updateScrollState();
  void placeHeader();
  void scrollToCell(MomentCell* cell, bool animated);

  QPointer<AppState> m_state;
  MomentsViewInputs m_inputs;
  MomentComposerHooks m_composer;
  Scheduler& m_scheduler;
  MomentInteractionRegion* m_region;
  QScrollArea* m_scroll;
  QWidget* m_column;
  QVBoxLayout* m_columnLayout;
  MomentsCover* m_cover;
  QWidget* m_empty;
  QWidget* m_footer;
  QLabel* m_footerText;
  QAbstractButton* m_footerMore;
  QWidget* m_footerSpinner;
  QWidget* m_header = nullptr;
  QWidget* m_back = nullptr;
  QAbstractButton* m_bell;
  QWidget* m_bellDot;
  QAbstractButton* m_compose;
  QAbstractButton* m_refresh;
  QPointer<QWidget> m_popover;
  QPointer<QPropertyAnimation> m_animation;
  std::map<QString, MomentCell*> m_cells;
  std::optional<QString> m_footerAskedFor;
  bool m_footerPending = false;
  bool m_refreshing = false;
  bool m_scrolled = false;
  bool m_coverExpanded = false;
  Generation m_locate;
};

// The own posts of the loaded feed as full cells in a 620 x 560 dialog ("我的朋友圈").
void showOwnMoments(QWidget* context, AppState& state);

}  // namespace norvalet::ui
