// The discover section: an entry page titled "发现" with one entry, "朋友圈", beside the moments
// feed (or, in a narrow window, one of the two at a time), and the rule for acknowledging the
// moments reminder: after a refresh started from the entry has finished while the section is
// shown, when the person leaves the section, and when the page goes away while shown. Merely
// showing the section acknowledges nothing. One refresh runs at a time; taps meanwhile are
// ignored.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include "ui/async/scheduler.h"
#include "ui/moments/moment_compose.h"

class QAbstractButton;
class QStackedLayout;

namespace norvalet::ui {

class AppState;
class MomentsView;

class DiscoverView : public QWidget {
 public:
  DiscoverView(AppState& state, bool narrow, MomentComposerHooks composer = {},
               Scheduler& scheduler = QtScheduler::instance(), QWidget* parent = nullptr);
  ~DiscoverView() override;

  QAbstractButton* entry() const { return m_entry; }
  MomentsView* feed() const { return m_feed; }
  int scrollToTop() const { return m_scrollToTop; }
  bool showsEntries() const { return m_showEntries; }

  QCoro::Task<> refreshAndAcknowledge();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  bool active() const;
  void sync();
  void acknowledgeSoon();

  QPointer<AppState> m_state;
  bool m_narrow;
  bool m_showEntries = false;
  bool m_refreshing = false;
  bool m_wasActive = false;
  int m_scrollToTop = 0;
  QAbstractButton* m_entry;
  QWidget* m_entries = nullptr;
  MomentsView* m_feed;
  QStackedLayout* m_stack = nullptr;
};

}  // namespace norvalet::ui
