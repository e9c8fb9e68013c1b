/*
 * Looks up the search text in messages, favorites and moments and shows the hits as up to three
 * titled groups. Setting a query drops the old hits at once and, after a delay, starts the three
 * searches together; their results are stored and turned into widgets in one go. A generation
 * number ties each search to the query that began it, so a late answer cannot replace newer hits.
 * Clicks are passed on through the installed openers, and a change callback tells the owner after
 * each rebuild.
 */
#include "ui/conversations/conversation_search.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/design/painting.h"
#include "ui/kit/elided_text.h"

namespace norvalet::ui {
namespace {

// The fallback keeps a favorite without a title from becoming a row with neither visible text nor
// an accessible name.
QString favoriteHitTitle(const FavoriteSummary& favorite) {
  return favorite.title.isEmpty() ? QStringLiteral("收藏") : favorite.title;
}

// One hit: a semi-bold title over a faint subtitle, each cut with an ellipsis.
class HitRow : public QAbstractButton {
 public:
  // The title is kept as the button's own text, which paintEvent reads back through text(). The
  // fixed vertical policy holds each row at its hint, so spare height goes to the stretch below
  // the groups.
  HitRow(QString title, QString subtitle, int subtitleLines, QWidget* parent)
      : QAbstractButton(parent), m_subtitle(std::move(subtitle)), m_lines(subtitleLines) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(m_subtitle);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // The height is 10 above, 20 for the title, 10 below and 17 for each subtitle line: 57 with one
  // line, 74 with two, 40 without a subtitle. Both lines are reserved even when the text fills
  // only one. The width is a mere hint, as the row expands.
  QSize sizeHint() const override {
    return QSize(200, 20 + 20 + 17 * (m_subtitle.isEmpty() ? 0 : m_lines));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (underMouse()) painter.fillRect(rect(), textInk(this, 0.05));
    if (hasFocus()) {
      painter.setPen(QPen(textInk(this, 0.6), 1));
      // The half-pixel inset puts the one-pixel pen on whole pixels inside the widget, where its
      // outer half would otherwise be cut off.
      painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    QFont title = font();
    title.setPixelSize(14);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(textInk(this, 1));
    const int width = this->width() - 32;
    painter.drawText(QRect(16, 10, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(text(), Qt::ElideRight, width));
    QFont small = font();
    small.setPixelSize(12);
    painter.setFont(small);
    painter.setPen(textInk(this, 0.5));
    // There may be fewer lines than m_lines, so the loop follows the returned count. The first
    // starts at 30, right below the title (10 + 20).
    const QStringList lines = elidedLines(m_subtitle, small, width, m_lines);
    for (int i = 0; i < lines.size(); ++i) {
      painter.drawText(QRect(16, 30 + 17 * i, width, 17), Qt::AlignLeft | Qt::AlignVCenter,
                       lines[i]);
    }
  }

 private:
  QString m_subtitle;
  int m_lines;
};

// The parent both owns the label and supplies the ink colour.
QLabel* header(const QString& title, QWidget* parent) {
  auto* label = new QLabel(title, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(title);
  QFont font = label->font();
  font.setPixelSize(11);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, textInk(parent, 0.45));
  label->setPalette(palette);
  label->setContentsMargins(16, 8, 16, 4);
  return label;
}

}  // namespace

ConversationSearchHits::ConversationSearchHits(QWidget* parent) : QWidget(parent) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(0);
  hide();
}

// Stops a search that is still waiting for its delay.
ConversationSearchHits::~ConversationSearchHits() { m_timer.cancel(); }

// The generation grows even for blank text, so clearing the field also invalidates a search
// already under way. Blank text ends there, with the hits gone and nothing scheduled.
void ConversationSearchHits::setQuery(const QString& text) {
  m_timer.cancel();
  const quint64 g = ++m_generation;
  m_messages.clear();
  m_favorites.clear();
  m_moments.clear();
  rebuild();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  // The widget may be destroyed during the delay, so the callback holds a guarded pointer and
  // checks it first.
  QPointer<ConversationSearchHits> self(this);
  m_timer = m_scheduler->schedule(kDelay, [self, trimmed, g] {
    if (self) self->run(trimmed, g);
  });
}

// The text is taken by value because the coroutine outlives the call that started it. The actions
// are used only before the first co_await, while the state is known to exist.
QCoro::Task<void> ConversationSearchHits::run(QString text, quint64 generation) {
  QPointer<ConversationSearchHits> self(this);
  QPointer<AppState> state(m_state);
  if (!state) co_return;
  const AppActions& actions = state->actions();
  // The three start together; each failure leaves only its own kind empty (the session
  // controller has shown its banner).
  std::optional<QCoro::Task<std::vector<MessageSearchHit>>> messages;
  // Each task is optional because its action may not be installed; that kind then stays empty.
  std::optional<QCoro::Task<std::vector<FavoriteSummary>>> favorites;
  std::optional<QCoro::Task<std::vector<MomentPost>>> moments;
  if (actions.searchMessages) messages.emplace(actions.searchMessages(text, std::nullopt));
  if (actions.searchFavorites) favorites.emplace(actions.searchFavorites(text));
  if (actions.searchMoments) moments.emplace(actions.searchMoments(text));
  std::vector<MessageSearchHit> messageHits;
  std::vector<FavoriteSummary> favoriteHits;
  std::vector<MomentPost> momentHits;
  // The tasks are already running, so awaiting them in turn takes about as long as the slowest.
  // Each has its own try block, so one failure does not lose the others' hits.
  try {
    if (messages) messageHits = co_await std::move(*messages);
  } catch (const std::exception&) {
  }
  try {
    if (favorites) favoriteHits = co_await std::move(*favorites);
  } catch (const std::exception&) {
  }
  try {
    if (moments) momentHits = co_await std::move(*moments);
  } catch (const std::exception&) {
  }
  // The widget can be gone after the waits, so self is tested before the member is read. If "a"
  // started generation 1 and "ab" generation 2, the answer for "a" stops here.
  if (!self || m_generation != generation) co_return;
  m_messages = std::move(messageHits);
  m_favorites = std::move(favoriteHits);
  m_moments = std::move(momentHits);
  rebuild();
}

void ConversationSearchHits::rebuild() {
  // Empties the column, including the final stretch, which has no widget. Deleting a layout item
  // does not delete its widget, so that is done separately: hidden now and deleted later, which
  // keeps a row alive if the rebuild was reached from its own click.
  while (QLayoutItem* item = m_column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // Handed to the favorite and moment openers as a guarded pointer, so they can tell whether this
  // widget still exists.
  QPointer<QWidget> context(this);
  if (!m_messages.empty()) {
    m_column->addWidget(header(QStringLiteral("聊天记录"), this));
    for (const MessageSearchHit& hit : m_messages) {
      auto* row = new HitRow(hit.title, hit.body, 1, this);
      // The IDs are copied into the handler, since m_messages is emptied by the next query while
      // the row may still exist.
      connect(row, &QAbstractButton::clicked, this,
              [this, convId = hit.convId, msgId = hit.msgId] {
                if (m_openers.message) m_openers.message(convId, msgId);
              });
      m_column->addWidget(row);
    }
  }
  if (!m_favorites.empty()) {
    m_column->addWidget(header(QStringLiteral("收藏"), this));
    for (const FavoriteSummary& favorite : m_favorites) {
      auto* row = new HitRow(favoriteHitTitle(favorite), favorite.body, 2, this);
      connect(row, &QAbstractButton::clicked, this, [this, context, favorite] {
        if (m_openers.favorite) m_openers.favorite(context, favorite);
      });
      m_column->addWidget(row);
    }
  }
  if (!m_moments.empty()) {
    m_column->addWidget(header(QStringLiteral("朋友圈"), this));
    for (const MomentPost& post : m_moments) {
      // The name known to the state is preferred; the one stored in the post serves when there is
      // no state.
      const QString author =
          m_state ? m_state->displayNameOfUser(post.authorUserId) : post.authorName;
      auto* row = new HitRow(author, post.text, 2, this);
      connect(row, &QAbstractButton::clicked, this, [this, context, post] {
        if (m_state && m_openers.moment) m_openers.moment(context, post);
      });
      m_column->addWidget(row);
    }
  }
  // The groups stand at the top, one under the other; the space left stays below them.
  m_column->addStretch();
  setVisible(!empty());
  // Comes last, so the listener finds the new rows and the visibility already settled.
  if (m_onChanged) m_onChanged();
}

// Returns at once: open() does not block, and the dialog deletes itself and its children when
// closed.
void showMomentHit(QWidget* parent, const QString& authorName, const MomentPost& post) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("朋友圈"));
  dialog->setAccessibleName(QStringLiteral("朋友圈"));
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  // Lets the cell follow the width of the viewport, so the text wraps and scrolls only downwards.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFixedWidth(500);
  // Created without a parent because setWidget() below hands it over to the scroll area.
  auto* cell = new QWidget;
  auto* cellColumn = new QVBoxLayout(cell);
  auto* author = new QLabel(authorName, cell);
  author->setTextFormat(Qt::PlainText);
  QFont bold = author->font();
  bold.setPixelSize(14);
  bold.setWeight(QFont::DemiBold);
  author->setFont(bold);
  cellColumn->addWidget(author);
  auto* text = new QLabel(post.text, cell);
  // Shows the post as typed; without this the label would render text that looks like HTML.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cellColumn->addWidget(text);
  cellColumn->addStretch();
  scroll->setWidget(cell);
  scroll->setMinimumHeight(200);
  column->addWidget(scroll);
  auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
  close->setAccessibleName(QStringLiteral("关闭"));
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  column->addWidget(close, 0, Qt::AlignRight);
  dialog->open();
}

}  // namespace norvalet::ui
