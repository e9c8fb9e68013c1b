// What a message row shows, decided from the message alone, and the message text with its
// coloured mention runs. Peer text is never markup: it is laid out as plain text with format
// ranges for the mentions.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "ui/app/models.h"
#include "ui/design/kept_picture.h"

namespace norvalet::ui {

inline constexpr QRgb kMentionColor = 0xFF07C160;
inline constexpr QRgb kHighlightTint = 0x2607C160;  // the accent at 15 %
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
  // Whether a painted picture of the text is kept (at the width and scale of its last paint).
  bool hasCachedPicture() const { return !m_picture.isEmpty(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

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
};

// One message row of the chat: the recall notice, or the sender's avatar and the bubble with the
// text (rows of other kinds show their preview text for now), the unverified-sender warning line
// under it, an outgoing message's send status (left of a text bubble, under other content), and
// the highlight tint over the whole row. Reads to accessibility as sender, text and time.
class MessageBubble : public QWidget {
  Q_OBJECT

 public:
  MessageBubble(const MessageSummary& message, const QString& displayName, const QString& timeLabel,
                bool highlighted, QWidget* sendStatus = nullptr, QWidget* parent = nullptr);

  bool highlighted() const { return m_highlighted; }
  // The text of a bubble row; none for a recall notice.
  MentionText* text() const { return m_text; }

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Geometry {
    QRect box, text, avatar, warning, status;
    int height = 0;
  };
  Geometry geometryAt(int width) const;

  bool m_highlighted;
  bool m_outgoing;
  QWidget* m_box = nullptr;
  MentionText* m_text = nullptr;
  QWidget* m_avatar = nullptr;
  QWidget* m_warning = nullptr;
  QWidget* m_status = nullptr;
  bool m_statusBeside = false;  // left of a text bubble, else under the content
};

}  // namespace norvalet::ui
