// The card under a voice bubble that shows what came of the message's transcript: the caption,
// then "正在转文字…" while it runs, the error with "重试" after a failure, or else the text,
// selectable. The bubble that hosts it keeps the transcript (one per message, for as long as
// the conversation's view lives) and decides what a retry runs; the card keeps no state of its
// own and shows its transcript again on every change.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/bridges/voice_transcript.h"

class QAbstractButton;
class QLabel;

namespace norvalet::ui {

class VoiceTranscriptCard : public QWidget {
 public:
  using RetryAction = std::function<void()>;

  VoiceTranscriptCard(VoiceTranscript* transcript, RetryAction retry, QWidget* parent = nullptr);

  // What the card says below its caption: the status, the error or the transcript.
  QString shownText() const;
  // The "重试" button; hidden unless the last run failed.
  QAbstractButton* retryButton() const { return m_retry; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void applyColors();

  QPointer<VoiceTranscript> m_transcript;
  RetryAction m_retryAction;
  QLabel* m_caption;
  QLabel* m_body;
  QAbstractButton* m_retry;
};

}  // namespace norvalet::ui
