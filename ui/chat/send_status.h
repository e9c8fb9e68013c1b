// Whether an outgoing message is still being sent, failed, or has just gone through after a
// failure, and its retry.
//
// States (beside the message's own state): showPendingLabel (false until the 1.5 s after the
// message was stored have passed; never false again), showSentNotice (true for 2 s after a failed
// message turned sent or delivered), wasFailed (the state at the last update) and retrying (a
// retry from the text failure icon is running). One timer at most runs; a new one cancels it, and
// so does the end of the status. Text messages use neither timer: their spinner shows at once and
// they get no sent notice.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/models.h"
#include "ui/async/scheduler.h"

namespace norvalet::ui {

enum class SendStatusView {
  nothing,
  spinner,      // text: pending or retrying
  failureIcon,  // text: failed
  failedLine,   // other kinds: "发送失败"
  pendingLine,  // other kinds: "发送中…"
  sentNotice,   // other kinds: "已发送"
};

inline const QString kSendingLabel = QStringLiteral("发送中");
inline const QString kRetryTooltip = QStringLiteral("发送失败，点击重发");
inline const QString kFailedLine = QStringLiteral("发送失败");
inline const QString kPendingLine = QStringLiteral("发送中…");
inline const QString kSentNotice = QStringLiteral("已发送");
inline const QString kRetryButton = QStringLiteral("重试发送");

class SendStatus : public QObject {
  Q_OBJECT

 public:
  using Transmit = std::function<ReportAnswer(const QString& msgId)>;
  using ShowBanner = std::function<void(const QString& text)>;

  SendStatus(Shared<MessageSummary> message, Scheduler& scheduler, Transmit transmit,
             ShowBanner showBanner, QObject* parent = nullptr);
  ~SendStatus() override;

  void update(Shared<MessageSummary> message);
  const Shared<MessageSummary>& message() const { return m_message; }
  SendStatusView view() const;
  // Whether the failure icon is enabled and the "重试发送" buttons show.
  bool canRetry() const { return static_cast<bool>(m_transmit); }
  // The clock that turns the spinner.
  Scheduler& scheduler() const { return m_scheduler; }

  // The failure icon of a text message; a second press while one runs does nothing.
  QCoro::Task<> retry();
  // The "重试发送" button of other kinds; a pending message's retry keeps its error to itself.
  QCoro::Task<> retryFromLine();

 signals:
  void changed();

 private:
  bool isText() const;
  void schedulePendingLabel();
  void replaceTimer(Millis delay, std::function<void()> callback);

  Shared<MessageSummary> m_message;
  Scheduler& m_scheduler;
  Transmit m_transmit;
  ShowBanner m_showBanner;
  ScheduledTimer m_timer;
  bool m_showPendingLabel = false;
  bool m_showSentNotice = false;
  bool m_wasFailed = false;
  bool m_retrying = false;
};

// The 14 by 14 grey ring of a send in progress, turning once a second. It turns only while it is
// on screen: each step of the turn is scheduled by the last one only while some of the ring can
// be seen, so a hidden ring or one scrolled out of the list leaves no timer behind; its next
// paint (it is painted again when it comes back into view) starts the turn again. The angle
// follows the scheduler's clock, so a skipped step never slows the turn.
class SendingSpinner : public QWidget {
 public:
  static constexpr int kTurnMs = 1000;
  static constexpr int kStepMs = 16;

  SendingSpinner(Scheduler& scheduler, QWidget* parent = nullptr);
  ~SendingSpinner() override;

  // Degrees clockwise from the top where the ring's arc starts.
  double angle() const;
  bool turning() const { return m_step.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void scheduleStep();
  bool onScreen() const;

  Scheduler& m_scheduler;
  ScheduledTimer m_step;
};

// What a SendStatus shows: the spinner or the failure icon beside a text bubble (28 by 28), or
// the line of size-10 text under other content. Follows the status's changes; a press on the
// icon or the "重试发送" button starts the retry.
class SendStatusIndicator : public QWidget {
 public:
  explicit SendStatusIndicator(SendStatus* status, QWidget* parent = nullptr);

  SendStatusView shown() const { return m_shown; }
  QWidget* retryControl() const { return m_retry; }
  // The ring while a send is in progress, else none.
  SendingSpinner* spinner() const { return m_spinner; }

 private:
  void rebuild();

  QPointer<SendStatus> m_status;
  SendStatusView m_shown = SendStatusView::nothing;
  QWidget* m_retry = nullptr;
  SendingSpinner* m_spinner = nullptr;
};

}  // namespace norvalet::ui
