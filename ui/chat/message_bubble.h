// What a message row shows, decided from the message alone, and the message text with its
// coloured mention runs. Peer text is never markup: it is laid out as plain text with format
// ranges for the mentions.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

#include "ui/app/models.h"
#include "ui/chat/quote_strip.h"
#include "ui/bridges/voice_playback.h"
#include "ui/engine/platform_channel.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/kept_picture.h"

class QLabel;

namespace norvalet::ui {

inline constexpr QRgb kMentionColor = kAccentColor;
inline constexpr QRgb kHighlightTint = accentAtAlpha(0x26);  // the accent at 15 %
inline constexpr QRgb kUnverifiedColor = 0xFFFA5151;
inline constexpr int kBubbleMaxWidth = 420;
inline const QString kUnverifiedWarning = QStringLiteral("消息签名验证失败");
inline const QString kUnverifiedGlyph = QStringLiteral("shieldAlert");

struct MentionRun {
  int start = 0;
  int length = 0;
  friend bool operator==(const MentionRun&, const MentionRun&) = default;
};

// The text with every line break (LF, CR, CR LF) as the one character a text layout breaks at;
// the length changes only where CR LF becomes one break.
QString withLineSeparators(const QString& text);

// Every "@" followed by one or more characters that are neither white space nor "@".
QList<MentionRun> mentionRuns(const QString& text);

enum class MessageRowKind { recallNotice, textRow, mediaRow };
MessageRowKind messageRowKind(const MessageSummary& message);

// "你撤回了一条消息", or the sender's name ("对方" without one) and "撤回了一条消息".
QString recallNotice(bool outgoing, const QString& displayName);

// A message whose signature failed shows the warning line under its content.
inline bool showsUnverifiedWarning(const MessageSummary& message) {
  return !message.recalled && !message.verified;
}

QString bubbleKindText(const MessageSummary& message);

// The message text: plain text laid out with QTextLayout, mentions coloured through format
// ranges when highlightMentions is set (incoming messages).
class MentionText : public QWidget {
  Q_OBJECT

 public:
  MentionText(const QString& text, QColor color, bool highlightMentions, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  QList<QTextLayout::FormatRange> formats() const { return m_formats; }
  // The opaque colour the text stands on, if any: the kept picture is then painted on it, so its
  // glyphs are blended exactly as they are when drawn straight onto that colour.
  void setBackground(std::optional<QColor> background);
  // The ink of the text (mentions keep their own).
  void setColor(QColor color);
  // Whether a painted picture of the text is kept (at the width and scale of its last paint).
  bool hasCachedPicture() const { return !m_picture.isEmpty(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  // The selection, as positions in the text laid out (anchor and the moving end).
  bool hasSelection() const { return m_anchor != m_position; }
  QString selectedText() const;
  void select(int anchor, int position);
  void clearSelection() { select(0, 0); }
  // The text position under a point, at the current width.
  int positionAt(QPointF point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Lays the text out at `width` into `layout`; answers the height.
  qreal layOut(QTextLayout& layout, qreal width) const;
  // The layout at `width`, kept until the width or the font changes: a row is measured and
  // painted many times at one width while the list scrolls.
  const QTextLayout& layoutAt(int width) const;

  QString m_text;
  QColor m_color;
  QList<QTextLayout::FormatRange> m_formats;
  mutable std::unique_ptr<QTextLayout> m_layout;
  mutable int m_layoutWidth = -1;
  mutable qreal m_layoutHeight = 0;
  mutable std::optional<QSize> m_sizeHint;
  // The text as last painted: a row is painted again on every frame while the list scrolls.
  KeptPicture m_picture;
  std::optional<QColor> m_background;
  int m_anchor = 0;
  int m_position = 0;
  bool m_dragging = false;
};

// The bubble's tail: a 5 by 10 triangle pointing away from the bubble on the sender's side.
inline constexpr QSize kTailSize{5, 10};
inline constexpr int kTailTop = 12;
QPainterPath bubbleTailPath(bool outgoing, QSizeF size);


// The blobs whose download for opening is running; tiles follow it without their row being
// built again.
class OpeningAttachments : public QObject {
  Q_OBJECT

 public:
  bool contains(const QString& blobId) const { return m_blobs.contains(blobId); }
  void insert(const QString& blobId);
  void remove(const QString& blobId);

 Q_SIGNALS:
  void changed(const QString& blobId);

 private:
  QSet<QString> m_blobs;
};

// What a bubble needs of the chat view around it; every callback may be absent.
struct BubbleHooks {
  bool selecting = false;
  // The application state offers to fetch attachments.
  bool canFetch = false;
  QPointer<OpeningAttachments> opening;
  QPointer<VoicePlayback> voicePlayback;
  QPointer<PlatformChannel> fileDrag;
  std::function<void(const MessageAttachment&, const QString& kind, const MessageSummary&)>
      onAttachmentTap;
  // The quoted message among the loaded ones, and the state's name of a user; without the names
  // a quote's sender reads "未知发送人".
  Shared<MessageSummary> quoted;
  std::function<QString(const QString& userId)> displayNameOfUser;
  std::function<void(QWidget* context, const QString& name, const QString& userId)> openProfileFor;
  // Filled by the features that come later: the message menu and the jump to a quoted message.
  std::function<void(const MessageSummary&, QPoint globalPosition)> openMessageMenu;
  std::function<void(const QString& msgId)> onLocateQuote;
  // The card under a voice message that has a transcript (the view of the transcript feature).
  std::function<QWidget*(const MessageSummary&, QWidget* parent)> transcriptCard;
  // The image group's spread, kept by the chat view across rebuilds of the row.
  bool groupExpanded = false;
  std::function<void(bool expanded)> onGroupExpanded;
};

// The quote strip's values for a message's quote, resolved against the quoted message: the
// sender's name, the text (the stored preview, the quoted body, or "原消息已撤回") and the quoted
// image or file, which opens as a tap on it in its own row would.
QuoteStripValues resolveQuote(const MessageSummary& message, const BubbleHooks& hooks);

// One message row of the chat: the recall notice, or the sender's avatar and the bubble with the
// text (rows of other kinds show their preview text for now), the unverified-sender warning line
// under it, an outgoing message's send status (left of a text bubble, under other content), and
// the highlight tint over the whole row. Reads to accessibility as sender, text and time.
class MessageBubble : public QWidget {
  Q_OBJECT

 public:
  MessageBubble(const MessageSummary& message, const QString& displayName, const QString& timeLabel,
                bool highlighted, QWidget* sendStatus = nullptr, QWidget* parent = nullptr);
  MessageBubble(const MessageSummary& message, const QString& displayName, const QString& timeLabel,
                bool highlighted, QWidget* sendStatus, BubbleHooks hooks,
                QWidget* parent = nullptr);

  bool highlighted() const { return m_highlighted; }
  // The text of a bubble row; none for a recall notice and media rows.
  MentionText* text() const { return m_text; }
  // The media content of a media row, the quote strip, the transcript card, the avatar.
  QWidget* media() const { return m_media; }
  QuoteStrip* quote() const { return m_quote; }
  QWidget* transcript() const { return m_transcript; }
  QWidget* avatar() const { return m_avatar; }
  // The tail's box in the bubble's coordinates; empty for rows without a speech bubble.
  QRect tailRect() const;
  // What the bubble says without its time: the sender and the content ("我，你好"), or the recall
  // notice. The row adds the one time it shows.
  const QString& spokenText() const { return m_spoken; }
  // Where the keyboard opens the message's menu, in global coordinates: the middle of what the
  // bubble shows (the speech bubble, the media, the recall notice).
  QPoint menuAnchor() const;
  // A part changed its size by itself (the transcript card with each step of its transcript):
  // lays the parts out again and drops the row's measure of the bubble.
  void partsChanged();

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Geometry {
    QRect box, text, quote, transcript, avatar, warning, status;
    int height = 0;
  };
  Geometry geometryAt(int width) const;
  // The colours of the theme the bubble stands in now, for its fill, text and notice.
  void applyColours();
  void buildQuote(const MessageSummary& message);
  void rebuildMedia();
  QWidget* buildMedia(const MessageSummary& message);
  QWidget* buildTile(const MessageSummary& message, const Shared<MessageAttachment>& attachment);

  Shared<MessageSummary> m_message;
  BubbleHooks m_hooks;
  bool m_highlighted;
  bool m_outgoing;
  bool m_recalled = false;
  QColor m_bubbleColor;
  QWidget* m_box = nullptr;
  QLabel* m_notice = nullptr;  // a recalled message's line
  MentionText* m_text = nullptr;
  QWidget* m_content = nullptr;  // what fills the box of a text row
  QWidget* m_media = nullptr;
  QuoteStrip* m_quote = nullptr;
  QWidget* m_transcript = nullptr;
  QWidget* m_avatar = nullptr;
  QWidget* m_warning = nullptr;
  QWidget* m_status = nullptr;
  bool m_statusBeside = false;  // left of a text bubble, else under the content
  QString m_spoken;
};

}  // namespace norvalet::ui
