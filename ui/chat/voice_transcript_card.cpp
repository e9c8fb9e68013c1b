/*
 * Draws a transcript's current state as a caption, a body line and a retry button on a tinted
 * rounded box. The constructor builds the widgets once; after that each change signal leads to
 * rebuild, which reads the transcript afresh and sets text, selection and button together. Colours
 * follow a separate path, from palette changes to applyColors.
 */
#include "ui/chat/voice_transcript_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"

namespace norvalet::ui {
namespace {

constexpr int kPadding = 10;
constexpr int kRadius = 6;

const QString kCaption = QStringLiteral("语音转文字");
const QString kRunning = QStringLiteral("正在转文字…");
const QString kNothingHeard = QStringLiteral("未识别到语音内容。");
const QString kRetry = QStringLiteral("重试");

QLabel* textLine(int pixelSize, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // a transcript is never read as markup
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  return label;
}

}  // namespace

VoiceTranscriptCard::VoiceTranscriptCard(VoiceTranscript* transcript, RetryAction retry,
                                         QWidget* parent)
    : QWidget(parent),
      m_transcript(transcript),
      m_retryAction(std::move(retry)),
      m_caption(textLine(11, this)),
      m_body(textLine(13, this)),
      m_retry(new QPushButton(kRetry, this)) {
  setAccessibleRole(this, QAccessible::Grouping);
  setAccessibleName(kCaption);
  m_caption->setText(kCaption);
  // The member is typed as the abstract button, which has no setFlat; the cast holds because the
  // initializer above made a QPushButton.
  auto* retryButton = static_cast<QPushButton*>(m_retry);
  retryButton->setFlat(true);
  retryButton->setCursor(Qt::PointingHandCursor);
  retryButton->setAccessibleName(kRetry);
  QFont font = retryButton->font();
  font.setPixelSize(13);
  retryButton->setFont(font);
  connect(m_retry, &QAbstractButton::clicked, this, [this] {
    if (m_retryAction) m_retryAction();
  });

  auto* column = new QVBoxLayout(this);
  // 10 px at the sides and 8 px above and below.
  column->setContentsMargins(kPadding, kPadding - 2, kPadding, kPadding - 2);
  column->setSpacing(4);
  column->addWidget(m_caption);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The body takes the spare width. A hidden retry button takes no room in the layout, so other
  // states use the whole row.
  row->addWidget(m_body, 1);
  row->addWidget(m_retry, 0, Qt::AlignTop);
  column->addLayout(row);

  applyColors();
  if (m_transcript) connect(m_transcript, &VoiceTranscript::changed, this, [this] { rebuild(); });
  // Runs once by hand, since a transcript that finished before the card was made sends no change
  // for it.
  rebuild();
}

QString VoiceTranscriptCard::shownText() const { return m_body->text(); }

int VoiceTranscriptCard::heightForWidth(int width) const {
  // The body wraps, so the height depends on the width; the layout adds up caption, body, spacing
  // and margins.
  return layout() ? layout()->totalHeightForWidth(width) : QWidget::heightForWidth(width);
}

void VoiceTranscriptCard::rebuild() {
  const VoiceTranscript* transcript = m_transcript.data();
  QString shown;
  bool failed = false;
  bool selectable = false;
  // The order decides what wins. Running hides the error of an earlier run, and an error hides a
  // text kept from an earlier success.
  if (transcript && transcript->running()) {
    shown = kRunning;
  } else if (transcript && transcript->error()) {
    shown = *transcript->error();
    failed = true;
  } else {
    // A missing transcript, one without a text yet and one with an empty text all come out empty
    // here and show the same notice.
    const QString text = transcript ? transcript->text().value_or(QString()) : QString();
    selectable = !text.isEmpty();
    shown = selectable ? text : kNothingHeard;
  }
  m_body->setText(shown);
  m_body->setAccessibleName(shown);
  // A selectable label brings the standard context menu (copy, select all) with it.
  m_body->setTextInteractionFlags(selectable
                                      ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                      : Qt::NoTextInteraction);
  m_body->setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
  m_retry->setVisible(failed);
  // A new text may wrap to another number of lines, so the parent's layout must ask for the height
  // again.
  updateGeometry();
}

void VoiceTranscriptCard::applyColors() {
  QPalette caption = m_caption->palette();
  caption.setColor(QPalette::WindowText, textInk(this, 0.5));
  m_caption->setPalette(caption);
  QPalette retry = m_retry->palette();
  retry.setColor(QPalette::ButtonText, QColor::fromRgba(kAccentColor));
  m_retry->setPalette(retry);
}

void VoiceTranscriptCard::changeEvent(QEvent* event) {
  // applyColors sets palettes on the children only, so it does not bring this event back to the
  // card.
  if (event->type() == QEvent::PaletteChange) applyColors();
  QWidget::changeEvent(event);
}

void VoiceTranscriptCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  fillRoundedBox(painter, QRectF(rect()), kRadius, textInk(this, 0.06));
}

}  // namespace norvalet::ui
