/*
 * Draws one post of the moments feed and carries out what can be done with it: liking, commenting,
 * replying, deleting and opening its media. The look comes from rebuild(), which discards the
 * content widget and makes a new one from the post and the cell's flags; handlers change a flag
 * and call it. Which comment is being written is decided by a MomentInteractionRegion, found when
 * the cell is shown, or by the cell's own flags without one. The coroutines may outlast the cell,
 * so after a wait they test a QPointer to it before using its members.
 */
#include "ui/moments/moment_cell.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/app/app_state.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/timestamps.h"
#include "ui/kit/avatar.h"
#include "ui/media/image_viewer.h"
#include "ui/kit/glyph_button.h"
#include "ui/kit/plain_label.h"
#include "ui/kit/popup_menu.h"
#include "ui/moments/moment_colours.h"
#include "ui/moments/moment_emoji.h"
#include "ui/moments/moment_interaction.h"
#include "ui/moments/moment_media.h"

namespace norvalet::ui {
namespace {

constexpr int kShownComments = 3;
const QColor kAlertRed(0xFA, 0x51, 0x51);
const QColor kAccentGreen(0x07, 0xC1, 0x60);
const QColor kAuthorBlue(0x57, 0x6B, 0x95);

QString unknownIfEmpty(const QString& name) {
  return name.isEmpty() ? QStringLiteral("未知联系人") : name;
}

// The time point has to count from the Unix epoch, as the result does; anything finer than a
// millisecond is cut off.
QDateTime toDateTime(TimePoint time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// The line that loads or expands the likes and comments.
QPushButton* expandLine(const QString& label, QWidget* parent) {
  auto* line = new QPushButton(label, parent);
  line->setFlat(true);
  line->setCursor(Qt::PointingHandCursor);
  line->setStyleSheet(QStringLiteral("QPushButton{border:none;text-align:left;font-size:11px;"
                                     "color:%1;padding:3px 0;}")
                          .arg(QColor::fromRgba(DSColors::of(parent->palette()).personName())
                                   .name()));
  return line;
}

// A comment row: a click replies, a right click opens its menu. The paragraph inside lets the
// pointer through, so the row reads as the one button a click reaches. A comment its post's
// author has not attested carries the help-circle mark after its paragraph; the mark takes the
// pointer only for its tooltip, and a click on it still reaches the row. While the comment's menu
// is open the row is tinted.
class CommentRow : public QWidget {
 public:
  CommentRow(const QString& html, bool attested, QColor ink, std::function<void()> onTap,
             std::function<void(QPoint)> onMenu, QWidget* parent)
      : QWidget(parent), m_ink(ink), m_onTap(std::move(onTap)), m_onMenu(std::move(onMenu)) {
    m_label = new QLabel(html, this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setWordWrap(true);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(4);
    if (attested) {
      layout->addWidget(m_label, 1);
    } else {
      QColor dim = ink;
      dim.setAlphaF(0.6);
      m_mark = new AppIconView(AppIcon::helpCircle, AppIconVariant::outline, 13, dim, this);
      m_mark->setObjectName(QStringLiteral("momentCommentUnattested"));
      m_mark->setToolTip(QStringLiteral("作者尚未确认这条评论的来源"));
      m_mark->setAccessibleName(QStringLiteral("待验证：作者尚未确认"));
      // The mark follows the paragraph's end: the paragraph is as wide as its text, up to the row.
      layout->addWidget(m_label);
      layout->addWidget(m_mark, 0, Qt::AlignVCenter);
      layout->addStretch(1);
      // The row is read as one thing: the mark's words go with it.
      setAccessibleDescription(QStringLiteral("待验证：作者尚未确认"));
    }
    // The row's name says the comment; its paragraph is markup a reader must not hear again.
    setAccessibleLeaf(this, m_onTap ? QAccessible::Button : QAccessible::StaticText);
    if (m_onTap) setCursor(Qt::PointingHandCursor);
  }

  void setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted) return;
    m_highlighted = highlighted;
    update();
  }
  bool highlighted() const { return m_highlighted; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!m_highlighted) return;
    QPainter painter(this);
    QColor tint = m_ink;
    tint.setAlphaF(0.08);
    painter.fillRect(rect(), tint);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (!m_mark) return;
    const QMargins margins = layout()->contentsMargins();
    // What is left for the paragraph once the margins, the gap and the mark are taken off: in a
    // row 400 wide with a mark 13 wide, 400 - 8 - 8 - 4 - 13 = 367.
    const int room = width() - margins.left() - margins.right() - layout()->spacing() -
                     m_mark->sizeHint().width();
    // A throwaway document with the label's font and markup measures how wide the text would like
    // to be. Its own margin is set to 0, or it would be counted into the width.
    QTextDocument paragraph;
    paragraph.setDefaultFont(m_label->font());
    paragraph.setDocumentMargin(0);
    paragraph.setHtml(m_label->text());
    // Rounding up and adding a pixel keeps the last word from wrapping: an ideal width of 120.4
    // gives 122, while a long paragraph stops at room and wraps there. std::clamp needs an upper
    // bound no lower than the lower one, which the max with 0 ensures in a very narrow row.
    m_label->setFixedWidth(std::clamp(int(std::ceil(paragraph.idealWidth())) + 1, 0,
                                      std::max(room, 0)));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release has to land inside the row, so dragging off it cancels the tap. The callback may
    // rebuild the cell, but that removes this row with deleteLater(), so the members read on the
    // next line still exist.
    if (event->button() == Qt::LeftButton && m_onTap && rect().contains(event->pos())) m_onTap();
    if (event->button() == Qt::RightButton && m_onMenu) m_onMenu(event->globalPosition().toPoint());
  }
  // Accepting the press makes this row the receiver of the release; QWidget ignores presses by
  // default, and they would go on to the parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  QColor m_ink;
  QLabel* m_label = nullptr;
  QWidget* m_mark = nullptr;
  bool m_highlighted = false;
  std::function<void()> m_onTap;
  std::function<void(QPoint)> m_onMenu;
};

}  // namespace

// Decides how many comments show and what the line below them offers. Unexpanded, 5 comments give
// 3 rows and an offer to expand all 5; 2 comments give both rows, and an offer to load more if
// canLoad is set. Once expanded, all rows show and no label is set.
MomentCommentDisplay momentCommentDisplay(int comments, bool expanded, bool canLoad) {
  MomentCommentDisplay display;
  display.rows = expanded || comments <= kShownComments ? comments : kShownComments;
  if (!expanded && display.rows < comments) {
    display.expandLabel = QStringLiteral("展开全部 %1 条评论").arg(comments);
  } else if (!expanded && canLoad) {
    display.expandLabel = QStringLiteral("查看全部赞与评论");
  }
  return display;
}

// Builds the rich text of one comment: the name, the person replied to if the post knows one, then
// the text. Names and text are escaped so that characters in them are not read as markup. The
// two-argument arg() fills both places in one pass, so a name that contains %1 or %2 stays as it
// is.
QString momentCommentParagraph(const MomentPost& post, const MomentComment& comment,
                               const DSColors& colors) {
  const auto escaped = [](const QString& text) { return text.toHtmlEscaped(); };
  const QString person = QColor::fromRgba(colors.personName()).name();
  QColor dim = QColor::fromRgba(colors.incomingText());
  dim.setAlphaF(0.6);
  const QString dimmed = QStringLiteral("rgba(%1,%2,%3,0.6)")
                             .arg(dim.red())
                             .arg(dim.green())
                             .arg(dim.blue());
  QString html = QStringLiteral("<span style=\"font-weight:600;color:%1\">%2</span>")
                     .arg(person, escaped(unknownIfEmpty(comment.name)));
  if (const std::optional<QString> replied = post.replyToName(comment)) {
    html += QStringLiteral("<span style=\"color:%1\"> 回复 </span><span style=\"color:%2\">%3</span>")
                .arg(dimmed, person, escaped(*replied));
  }
  // Escaping comes before the line breaks are put in, or the inserted break tags would themselves
  // be escaped and shown as text.
  const QString text =
      QStringLiteral("：") + escaped(comment.text).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  // What the author has not vouched for reads fainter than what they have.
  html += comment.attested ? text
                           : QStringLiteral("<span style=\"color:%1\">%2</span>").arg(dimmed, text);
  return html;
}

// Collects the pictures that have a local path and finds the tapped one's place among them. With
// paths for pictures 0 and 2 but not 1, tapping 2 gives a list of two and index 1; tapping 1 gives
// index 0, the nearest earlier picture. The titles keep the post's numbering, so picture 2 is
// still called the third.
MomentViewerImages momentViewerImages(const MomentPost& post, int tapped) {
  MomentViewerImages out;
  for (int i = 0; i < int(post.images.size()); ++i) {
    const auto& path = post.images[size_t(i)].localPath;
    if (!path || path->isEmpty()) continue;
    // Read before the append, so the size is the index this picture is about to get.
    if (i <= tapped) out.initialIndex = int(out.images.size());
    out.images.emplace_back(*path, QStringLiteral("第 %1 张图片").arg(i + 1));
  }
  return out;
}

MomentCell::MomentCell(AppState& state, Shared<MomentPost> post, QString currentUserId,
                       MomentCellActions actions, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      m_state(&state),
      m_post(std::move(post)),
      m_me(std::move(currentUserId)),
      m_actions(std::move(actions)),
      m_scheduler(scheduler) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The region is looked up in showEvent(), so this first build goes by the cell's own flags.
  rebuild();
}

void MomentCell::showEvent(QShowEvent* event) {
  // Looked up on showing until one is found, and then observed once. The content built before knew
  // nothing of the region's active comment or its drafts, hence the rebuild below.
  if (!m_region) {
    m_region = MomentInteractionRegion::of(this);
    if (m_region) {
      // The rebuild waits for the event that changed the region (a click, the window going away)
      // to end, so no control is deleted in its own handler.
      m_region->observe(this, [this] {
        QMetaObject::invokeMethod(
            this, [this] {
              // The key is compared when the queued call runs, not when the region changed. A
              // change that another rebuild has already taken in costs nothing, and a cell the
              // change does not concern keeps its widgets.
              if (stateKey() != m_builtKey) rebuild();
            },
            Qt::QueuedConnection);
      });
      rebuild();
    }
  }
  QWidget::showEvent(event);
}

void MomentCell::setPost(Shared<MomentPost> post) {
  // Without this return a repeated update with an equal post would replace the widgets and disturb
  // a comment being typed.
  if (post == m_post) return;
  m_post = std::move(post);
  rebuild();
}

void MomentCell::setFetchAllowed(bool allowed) {
  // Kept in a member because rebuild() makes new tiles, which have to be told again.
  m_fetchAllowed = allowed;
  for (MomentTile* tile : tiles()) tile->setFetchAllowed(allowed);
}

std::vector<MomentTile*> MomentCell::tiles() const {
  if (!m_content) return {};
  // The tile has no meta-object of its own, so it is told apart by its C++ type.
  std::vector<MomentTile*> found;
  for (QAbstractButton* button : m_content->findChildren<QAbstractButton*>()) {
    if (auto* tile = dynamic_cast<MomentTile*>(button)) found.push_back(tile);
  }
  return found;
}

// With a region its active comment decides, so this cell stops commenting once the region moves to
// another post. The cell's own flag counts when there is no region.
bool MomentCell::commenting() const {
  if (m_region) return m_region->active() && m_region->active()->first == m_post->postId;
  return m_ownCommenting;
}

std::optional<MomentComment> MomentCell::replyTo() const {
  if (m_region && commenting()) return m_region->activeReplyTo();
  return m_replyTarget;
}

// Sums up what the comment box depends on: "-" when it is closed, "c:" for a plain comment, "c:42"
// for a reply to comment 42. rebuild() stores the key, and the region's observer rebuilds when the
// stored one no longer fits.
QString MomentCell::stateKey() const {
  if (!commenting()) return QStringLiteral("-");
  const std::optional<MomentComment> target = replyTo();
  return QStringLiteral("c:") + (target ? target->commentId : QString());
}

// With a region the box is left to the rebuild its observer queues; a field already there gets the
// kept draft of the new target at once. Without a region the cell sets its own flag and rebuilds
// here, which makes the field that then takes the focus.
void MomentCell::startComment(std::optional<MomentComment> target) {
  m_replyTarget = target;
  if (m_region) {
    const QString kept = m_region->comment(m_post->postId, std::move(target));
    if (m_field) {
      m_field->setPlainText(kept);
      m_field->moveCursor(QTextCursor::End);
    }
  } else {
    m_ownCommenting = true;
    rebuild();
  }
  if (m_field) m_field->setFocus();
}

// When the region holds the comment, the cell dismisses it there and leaves the rebuild to the
// observer from showEvent(). Otherwise it drops its own flag and rebuilds itself.
void MomentCell::closeComment() {
  m_replyTarget.reset();
  if (m_region && commenting()) {
    m_region->dismiss();
  } else {
    m_ownCommenting = false;
    rebuild();
  }
}

void MomentCell::updateSendButton() {
  if (!m_send || !m_field) return;
  const QString text = m_field->toPlainText().trimmed();
  const std::optional<MomentComment> target = replyTo();
  // Running sends are filed under post and target together, so while a reply to one comment is on
  // its way, a plain comment on the same post can still be sent.
  const MomentCommentKey key(m_post->postId,
                             target ? std::optional(target->commentId) : std::nullopt);
  m_send->setEnabled(!text.isEmpty() && !(m_region && m_region->sending().contains(key)));
}

// Replaces the content widget with one made from m_post and the current flags. What has to survive
// lives outside the widgets: drafts in the region; the expanded, loading and highlight states in
// members.
void MomentCell::rebuild() {
  if (!m_state) return;
  const MomentPost& post = *m_post;
  m_builtKey = stateKey();
  // Asked before the old field is dropped, so that typing can go on in the new one.
  const bool focusField = m_field && m_field->hasFocus();
  if (m_content) {
    // This can run inside the handler of a control in the old content. So the widget is hidden
    // now, which takes it out of the layout, and deleted later from the event loop.
    m_content->hide();
    m_content->deleteLater();
  }
  // The old field and button live on until that deletion, so the pointers are cleared here.
  // Without a comment box they stay null, which updateSendButton() and sendComment() test for.
  m_field = nullptr;
  m_send = nullptr;
  const DSColors colors = DSColors::of(palette());
  m_builtBrightness = colors.brightness();
  const QColor ink = QColor::fromRgba(colors.incomingText());
  m_content = new QWidget(this);
  m_content->setObjectName(QStringLiteral("momentCellContent"));
  // One post of the feed, named by its author; its parts are read inside it.
  setAccessibleRole(m_content, QAccessible::Grouping);
  m_content->setAccessibleName(unknownIfEmpty(post.authorName));
  // The name selector keeps the border off the child widgets. The red of an unverified post is
  // kAlertRed written out, with alpha out of 255: 26 is about a tenth, 128 about a half.
  if (post.sigVerified) {
    m_content->setStyleSheet(
        QStringLiteral("#momentCellContent{border-bottom:1px solid %1;}")
            .arg(QColor::fromRgba(colors.rowSeparator()).name(QColor::HexArgb)));
  } else {
    m_content->setStyleSheet(
        QStringLiteral("#momentCellContent{background:rgba(250,81,81,26);"
                       "border:1px solid rgba(250,81,81,128);}"));
  }
  m_content->setAttribute(Qt::WA_StyledBackground);
  layout()->addWidget(m_content);
  auto* row = new QHBoxLayout(m_content);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(10);
  auto* avatar = new Avatar(post.authorName, post.authorUserId, 40, false, 5, std::nullopt,
                            m_content);
  avatar->usePictures(&m_state->avatars());
  row->addWidget(avatar, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  row->addLayout(column, 1);

  // The header.
  QLabel* name = plainLabel(unknownIfEmpty(post.authorName), 14, 1.0, m_content, QFont::Bold);
  name->setStyleSheet(
      QStringLiteral("color:%1;").arg((post.sigVerified ? kAuthorBlue : kAlertRed).name()));
  name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addWidget(name);
  if (!post.sigVerified) {
    QLabel* warning = plainLabel(QStringLiteral("动态签名验证失败"), 11, 1.0, m_content);
    warning->setStyleSheet(QStringLiteral("color:%1;").arg(kAlertRed.name()));
    warning->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(warning);
  }
  if (!post.text.isEmpty()) {
    QLabel* text = plainLabel(post.text, 14, 1.0, m_content);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setStyleSheet(
        QStringLiteral("color:%1;").arg(post.sigVerified ? ink.name(QColor::HexArgb)
                                                         : kAlertRed.name()));
    column->addWidget(text);
  }

  // The media.
  const double available = 560 - 16 * 2 - 40 - 10;
  if (post.link) column->addWidget(new MomentLinkCard(*m_state, *post.link, {}, m_content));
  // Pictures win over a video poster when a post has both; a link card is shown in addition to
  // either.
  if (!post.images.empty()) {
    column->addWidget(new MomentImageGrid(*m_state, post.images, available,
                                          [this](int index) { openImage(index); }, m_scheduler,
                                          m_content));
  } else if (post.videoPoster) {
    std::function<void()> open;
    if (post.video) open = [this] { openVideo(); };
    column->addWidget(new MomentVideoPoster(
        *m_state, *post.videoPoster, post.video ? post.video->durationLabel() : std::nullopt,
        available, std::move(open), m_scheduler, m_content));
  }

  // The actions row.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(4);
  QLabel* time = plainLabel(listTimestamp(toDateTime(post.createdAt)), 11, 0.6, m_content);
  if (!post.sigVerified) time->setStyleSheet(QStringLiteral("color:%1;").arg(kAlertRed.name()));
  actions->addWidget(time);
  if (post.authorUserId == m_me && m_actions.onDelete) {
    auto* remove = new GlyphButton(AppIcon::trash, AppIconVariant::outline, 28, 14, 0.6,
                                   QStringLiteral("删除这条朋友圈"), m_content);
    remove->setToolTip(QStringLiteral("删除这条朋友圈"));
    connect(remove, &QAbstractButton::clicked, this, [this] { confirmDelete(); });
    actions->addWidget(remove);
  }
  actions->addStretch(1);
  if (m_actions.onLike || m_actions.onComment) {
    auto* trigger = new MomentActionBarTrigger(post.postId, m_content);
    // The state at build time, and a click asks for its opposite. A changed post has to arrive
    // through setPost(), whose rebuild reads it again.
    const bool liked = post.likedBy(m_me);
    QPointer<MomentCell> self(this);
    std::function<void()> like, comment;
    if (m_actions.onLike) {
      like = [self, liked] {
        if (self && self->m_actions.onLike) self->m_actions.onLike(self->m_post->postId, !liked);
      };
    }
    if (m_actions.onComment) {
      comment = [self] {
        if (self) self->startComment(std::nullopt);
      };
    }
    trigger->setInputs(liked, std::move(like), std::move(comment));
    actions->addWidget(trigger);
  }
  column->addLayout(actions);

  // The likes and comments.
  const bool isCommenting = commenting();
  // A post without likes or comments needs the block too once its comment box opens, since the box
  // sits inside it.
  if (!post.likes.empty() || !post.comments.empty() || isCommenting) {
    auto* block = new QWidget(m_content);
    block->setObjectName(QStringLiteral("moment-interactions-") + post.postId);
    block->setAttribute(Qt::WA_StyledBackground);
    QColor background = QColor::fromRgba(colors.listBackground());
    background.setAlphaF(0.65);
    block->setStyleSheet(QStringLiteral("QWidget#%1{background:%2;border-radius:4px;}")
                             .arg(block->objectName(), background.name(QColor::HexArgb)));
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 4, 0, 4);
    blockColumn->setSpacing(0);
    if (!post.likes.empty()) {
      auto* likes = new QHBoxLayout;
      likes->setContentsMargins(8, 3, 8, 3);
      likes->setSpacing(4);
      likes->addWidget(new AppIconView(AppIcon::heart, AppIconVariant::filled, 12, kAlertRed,
                                       block),
                       0, Qt::AlignTop);
      for (const MomentLiker& liker : post.likes) {
        auto* face = new Avatar(liker.name, liker.userId, 18, false, 3,
                                liker.name.isEmpty() ? QStringLiteral("一位联系人赞了")
                                                     : liker.name + QStringLiteral(" 赞了"),
                                block);
        face->usePictures(&m_state->avatars());
        likes->addWidget(face);
      }
      likes->addStretch(1);
      blockColumn->addLayout(likes);
    }
    const int count = int(post.comments.size());
    const MomentCommentDisplay display = momentCommentDisplay(
        count, m_expanded, static_cast<bool>(m_actions.onLoadInteractions));
    QPointer<MomentCell> self(this);
    for (int i = 0; i < display.rows; ++i) {
      const MomentComment& comment = post.comments[size_t(i)];
      std::function<void()> reply;
      // One's own comment gets no reply function, which makes the row plain text rather than a
      // button; its menu still opens.
      if (comment.commenterUserId != m_me && m_actions.onComment) {
        reply = [self, comment] {
          if (self) self->startComment(comment);
        };
      }
      auto* line = new CommentRow(momentCommentParagraph(post, comment, colors),
                                  comment.attested, ink, std::move(reply),
                                  [self, comment](QPoint at) {
                                    if (self) self->commentMenu(comment, at);
                                  },
                                  block);
      line->setObjectName(QStringLiteral("moment-comment-") + comment.commentId);
      // Set again here, because a rebuild while the comment's menu is open makes a new row.
      line->setHighlighted(m_highlightedCommentId == comment.commentId);
      line->setAccessibleName(unknownIfEmpty(comment.name) + QStringLiteral("：") + comment.text);
      blockColumn->addWidget(line);
    }
    if (isCommenting) {
      auto* box = new QWidget(block);
      auto* boxColumn = new QVBoxLayout(box);
      boxColumn->setContentsMargins(8, 4, 8, 4);
      QLabel* note = plainLabel(QStringLiteral("评论对这条动态的所有可见者可见"), 11, 0.6, box);
      note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      boxColumn->addWidget(note);
      m_field = new QPlainTextEdit(box);
      const std::optional<MomentComment> target = replyTo();
      const QString hint = target ? QStringLiteral("回复 ") + unknownIfEmpty(target->name)
                                  : QStringLiteral("评论");
      m_field->setPlaceholderText(hint);
      m_field->setAccessibleName(hint);
      m_field->setTabChangesFocus(true);
      m_field->setFixedHeight(m_field->fontMetrics().lineSpacing() * 3 + 12);
      m_field->setStyleSheet(QStringLiteral("QPlainTextEdit{border:1px solid %1;border-radius:4px;}")
                                 .arg(kAccentGreen.name()));
      // The draft goes in before textChanged is connected, so filling the field is not taken for
      // typing. The key includes the target, so a draft meant for another comment of this post is
      // not picked up.
      if (m_region) {
        const MomentCommentKey key(post.postId,
                                   target ? std::optional(target->commentId) : std::nullopt);
        const auto kept = m_region->drafts().find(key);
        if (kept != m_region->drafts().end()) m_field->setPlainText(kept->second);
        m_field->moveCursor(QTextCursor::End);
      }
      m_field->installEventFilter(this);
      connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        // commenting() makes sure that the region has an active comment and that it belongs to
        // this post; otherwise the text could be filed under another post's draft.
        if (m_region && commenting() && m_field) {
          m_region->drafts()[*m_region->active()] = m_field->toPlainText();
        }
        updateSendButton();
      });
      boxColumn->addWidget(m_field);
      auto* sendRow = new QHBoxLayout;
      sendRow->addStretch(1);
      QAbstractButton* emoji = momentEmojiButton(box);
      connect(emoji, &QAbstractButton::clicked, this, [this, emoji] { openCommentEmoji(emoji); });
      sendRow->addWidget(emoji);
      m_send = new QPushButton(QStringLiteral("发送"), box);
      m_send->setMinimumSize(76, 30);
      m_send->setStyleSheet(
          QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px;}"
                         "QPushButton:disabled{background:%2;color:rgba(0,0,0,89);}")
              .arg(kAccentGreen.name(), QColor::fromRgba(colors.listBackground()).name()));
      connect(m_send, &QPushButton::clicked, this, [this] { sendComment(); });
      sendRow->addWidget(m_send);
      boxColumn->addLayout(sendRow);
      blockColumn->addWidget(box);
      if (m_region) m_region->setCommentBox(box);
      updateSendButton();
      // Held weakly, as another rebuild may have replaced the field before the timer fires.
      QPointer<QPlainTextEdit> field = m_field;
      QTimer::singleShot(0, this, [field] {
        if (field) field->setFocus();
      });
    }
    if (!display.expandLabel.isEmpty()) {
      QPushButton* expand = expandLine(display.expandLabel, block);
      connect(expand, &QPushButton::clicked, this, [this] { expandInteractions(); });
      blockColumn->addWidget(expand);
    }
    column->addWidget(block);
  } else if (m_actions.onLoadInteractions && !m_interactionsLoaded) {
    QPushButton* expand = expandLine(
        m_loadingInteractions ? QStringLiteral("正在拉取…") : QStringLiteral("查看赞与评论"),
        m_content);
    expand->setEnabled(!m_loadingInteractions);
    connect(expand, &QPushButton::clicked, this, [this] { expandInteractions(); });
    column->addWidget(expand, 0, Qt::AlignLeft);
  }
  // Shown at once, so the cell has its height before the next layout pass reads it.
  m_content->show();
  for (MomentTile* tile : tiles()) tile->setFetchAllowed(m_fetchAllowed);
  if (focusField && m_field) m_field->setFocus();
}

// Compares with the brightness noted by the last rebuild, so a theme event that leaves it the same
// keeps the widgets and the text being typed.
void MomentCell::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts and boxes take the theme's colours when they are made.
  if (isThemeChange(event) && DSColors::of(palette()).brightness() != m_builtBrightness) rebuild();
}

// Sees the keys of the comment field before the field does. Returning true ends the event there,
// so the Enter that sends leaves no line break behind; with Shift it goes through and makes one.
bool MomentCell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      closeComment();
      return true;
    }
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // While an input method is composing, Enter confirms its candidate. The preedit text is not
    // part of the field's text yet, so sending now would leave it out.
    const bool composing = !m_field->textCursor().block().layout()->preeditAreaText().isEmpty();
    if (enter && !(key->modifiers() & Qt::ShiftModifier) && !composing) {
      sendComment();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Sends the field's text and tidies up afterwards. Text, target and key are fixed before the wait,
// since the person may type on or pick another target meanwhile. On failure the box and the draft
// are left as they are, so the comment can be sent again.
QCoro::Task<> MomentCell::sendComment() {
  if (!m_field) co_return;
  const QString text = m_field->toPlainText().trimmed();
  if (text.isEmpty()) co_return;
  const std::optional<MomentComment> target = replyTo();
  const MomentCommentKey key(m_post->postId,
                             target ? std::optional(target->commentId) : std::nullopt);
  QPointer<MomentInteractionRegion> region = m_region;
  // insert() reports false when this key is already being sent, which stops a second Enter from
  // posting the comment twice. The entry is erased after success and failure alike, or the button
  // would stay disabled for that target.
  if (region && !region->sending().insert(key).second) co_return;
  QPointer<MomentCell> self(this);
  updateSendButton();
  std::optional<QString> failure;
  if (m_actions.onComment) {
    // A copy, because m_actions goes with the cell if that is deleted during the wait.
    const auto send = m_actions.onComment;
    try {
      co_await send(key.first, text, key.second);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
  }
  if (region) region->sending().erase(key);
  if (failure) {
    if (self && self->m_state) self->m_state->showBanner(*failure);
    if (self) self->updateSendButton();
    co_return;
  }
  if (region) {
    auto kept = region->drafts().find(key);
    // The draft is dropped if it is still what was sent. If "hello" went out and the field reads
    // "hello there" by now, the draft is kept.
    if (kept != region->drafts().end() && kept->second.trimmed() == text) {
      region->drafts().erase(kept);
      if (self && self->m_field && region->active() == key) self->m_field->clear();
    }
    // Closes the box if it is still on the comment just sent; a person who has moved on to another
    // target keeps that one open.
    if (region->active() == key) region->dismiss();
  } else if (self) {
    if (self->m_field) self->m_field->clear();
    self->m_ownCommenting = false;
    self->rebuild();
  }
  if (self) self->updateSendButton();
}

// Rebuilds twice when there is something to load: first with all known comments and the loading
// flag set, then with the flag cleared, after an error too. The load call hands nothing back here;
// new likes and comments have to reach the cell through setPost().
QCoro::Task<> MomentCell::expandInteractions() {
  if (m_loadingInteractions) co_return;
  QPointer<MomentCell> self(this);
  m_expanded = true;
  m_loadingInteractions = static_cast<bool>(m_actions.onLoadInteractions);
  rebuild();
  if (!m_actions.onLoadInteractions) co_return;
  const auto load = m_actions.onLoadInteractions;
  try {
    co_await load(m_post->postId);
  } catch (...) {
  }
  if (!self) co_return;
  m_loadingInteractions = false;
  m_interactionsLoaded = true;
  rebuild();
}

// Tints the rows in place, so no rebuild is needed, and remembers the ID for rows built later.
// None matches no row, which clears the tint.
void MomentCell::setHighlightedComment(std::optional<QString> commentId) {
  m_highlightedCommentId = std::move(commentId);
  if (!m_content) return;
  // The row has no meta-object of its own, so it is told apart by its C++ type.
  for (QWidget* widget : m_content->findChildren<QWidget*>()) {
    if (auto* row = dynamic_cast<CommentRow*>(widget)) {
      row->setHighlighted(m_highlightedCommentId &&
                          row->objectName() ==
                              QStringLiteral("moment-comment-") + *m_highlightedCommentId);
    }
  }
}

bool MomentCell::commentHighlighted(const QString& commentId) const {
  if (!m_content) return false;
  // A comment without a row gives null, which dynamic_cast passes on, so it counts as not
  // highlighted.
  const auto* row = dynamic_cast<const CommentRow*>(
      m_content->findChild<QWidget*>(QStringLiteral("moment-comment-") + commentId));
  return row && row->highlighted();
}

void MomentCell::openImage(int index) {
  // Only the stored local paths count: a picture its tile fetched but the post does not store
  // yet is left out.
  const MomentViewerImages shown = momentViewerImages(*m_post, index);
  if (shown.images.empty()) return;
  std::vector<ViewableImage> images;
  for (const auto& [path, title] : shown.images) images.push_back({path, title});
  openImageViewer(this, std::move(images), shown.initialIndex);
}

QCoro::Task<> MomentCell::confirmDelete() {
  if (m_region) m_region->dismiss();
  QPointer<MomentCell> self(this);
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("删除这条朋友圈？"),
                  QStringLiteral("删除后，这条动态及其赞和评论将从朋友圈中移除。\n"
                                 "此操作会阻止对方再次获取，但无法删除对方已下载的内容。"),
                  QMessageBox::NoButton, window());
  box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  QPushButton* remove = box.addButton(QStringLiteral("删除"), QMessageBox::AcceptRole);
  box.exec();
  // exec() runs its own event loop, in which the cell may be deleted, so self is tested before
  // m_actions. Leaving the dialog other than by the delete button gives a different
  // clickedButton(), and nothing is deleted.
  if (!self || box.clickedButton() != remove || !m_actions.onDelete) co_return;
  const auto drop = m_actions.onDelete;
  co_await drop(m_post->postId);
}

QCoro::Task<> MomentCell::openVideo() {
  if (!m_state || !m_post->video) co_return;
  QPointer<MomentCell> self(this);
  const std::optional<QString> failure =
      co_await openMomentVideo(*m_state, *m_post->video);
  if (self && failure && m_state) m_state->showBanner(*failure);
}

QCoro::Task<> MomentCell::openCommentEmoji(QWidget* anchor) {
  QPointer<MomentCell> self(this);
  QPointer<MomentInteractionRegion> region = m_region;
  // While the picker is open a click outside it only closes it.
  if (region) region->setMenuOpen(true);
  const std::optional<QString> emoji = co_await pickMomentEmoji(anchor);
  // The region is told before the cell is tested: it may outlive the cell and would go on treating
  // the picker as open.
  if (region) region->setMenuOpen(false);
  // m_field is read again after the wait: a rebuild may have replaced it, and the emoji goes into
  // the field that is there now.
  if (!self || !emoji || !m_field) co_return;
  insertMomentEmoji(m_field, *emoji);
}

// The comment is taken by value, because the coroutine goes on when the row that opened the menu
// may be gone. Copying is offered for any comment, deleting for one's own if the state has a
// function for it.
QCoro::Task<> MomentCell::commentMenu(MomentComment comment, QPoint global) {
  if (!m_state) co_return;
  QPointer<MomentCell> self(this);
  QPointer<MomentInteractionRegion> region = m_region;
  const auto remove = m_state->actions().deleteMomentComment;
  enum class Choice { copy, remove };
  std::vector<std::vector<AppPopupMenuItem<Choice>>> groups{
      {{Choice::copy, QStringLiteral("复制"), AppIcon::copy}}};
  if (comment.commenterUserId == m_me && remove) {
    groups.push_back({{Choice::remove, QStringLiteral("删除"), AppIcon::trash}});
  }
  if (region) region->setMenuOpen(true);
  setHighlightedComment(comment.commentId);
  const std::optional<Choice> chosen =
      co_await showAppPopupMenu<Choice>(window(), std::move(groups), global);
  if (region) region->setMenuOpen(false);
  if (self) self->setHighlightedComment(std::nullopt);
  if (!self || !chosen) co_return;
  if (*chosen == Choice::copy) {
    QGuiApplication::clipboard()->setText(comment.text);
    co_return;
  }
  // Reached for the delete choice, which was put in the menu on the condition that remove is set,
  // so there is a function to call.
  const std::optional<QString> failure = co_await remove(m_post->postId, comment.commentId);
  if (self && failure && m_state) m_state->showBanner(*failure);
}

}  // namespace norvalet::ui
