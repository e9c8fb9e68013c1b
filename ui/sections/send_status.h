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
#include <QWidget>
#include <QString>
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

// What a SendStatus shows: the spinner or the failure icon beside a text bubble (28 by 28), or
// the line of size-10 text under other content. Follows the status's changes; a press on the
// icon or the "重试发送" button starts the retry.
class SendStatusIndicator : public QWidget {
 public:
  explicit SendStatusIndicator(SendStatus* status, QWidget* parent = nullptr);

  SendStatusView shown() const { return m_shown; }
  QWidget* retryControl() const { return m_retry; }

 private:
  void rebuild();

  QPointer<SendStatus> m_status;
  SendStatusView m_shown = SendStatusView::nothing;
  QWidget* m_retry = nullptr;
};

}  // namespace norvalet::ui
