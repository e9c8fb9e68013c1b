/*
 * Builds the conversation pane and keeps it in step with the application state. A notice of the
 * chat or conversations aspect runs sync(), which refreshes the header, hands the messages to the
 * list and schedules scroll corrections for after the next frame. The list calls back into
 * buildRow() for its row widgets, whose hooks lead taps, menus and quotes to the attachment opener
 * and the message actions. Resizing, the composer, selection mode, the read-aloud bar and the
 * preferences lead to layOut(), which places the children by hand. Deferred scrolling depends on
 * values captured before setRows(), so the order of steps inside sync() matters.
 */
#include "ui/chat/chat_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/app/preferences.h"
#include "ui/chat/attachment_opening.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_header_bridge.h"
#include "ui/chat/chat_history_dialog.h"
#include "ui/chat/chat_info_panel.h"
#include "ui/chat/chat_read_aloud.h"
#include "ui/chat/chat_selection_mode.h"
#include "ui/chat/message_bubble.h"
#include "ui/chat/message_list.h"
#include "ui/chat/message_menu_actions.h"
#include "ui/chat/message_row.h"
#include "ui/chat/send_status.h"
#include "ui/chat/voice_messages.h"
#include "ui/chat/voice_transcript_card.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/side_sheet.h"
#include "ui/readaloud/read_aloud_bar.h"

namespace norvalet::ui {
namespace {

// The handle straddles the composer's top edge, 4 above it and 4 below, and stops 8 short of the
// pane's left and right sides.
constexpr int kHandleHeight = 8;
constexpr int kHandleInset = 8;
constexpr double kMinimumComposerHeight = 91;

inline const QString kBackToLatest = QStringLiteral("回到最新消息");

// The 48-high band over the list: the chat background and a divider along its bottom.
class HeaderBand : public QWidget {
 public:
  explicit HeaderBand(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat-header-band"));
  }

 protected:
  // The colours are read from the palette at paint time, so a switch of theme needs nothing stored
  // here. The divider takes the band's last pixel row, which the header layout leaves free with
  // its bottom margin of 1.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(WinColors::chat(palette())));
    painter.fillRect(QRect(0, height() - 1, width(), 1),
                     QColor::fromRgba(WinColors::divider(palette())));
  }
};

// The pill that returns from a history window to the newest messages.
class BackToLatestPill : public QAbstractButton {
 public:
  explicit BackToLatestPill(QWidget* parent) : QAbstractButton(parent) {
    setText(kBackToLatest);
    setAccessibleName(kBackToLatest);
    setCursor(Qt::PointingHandCursor);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
  }

  // Left padding 14, icon 12, gap 6, text, right padding 14: a text 72 wide gives 118. The height
  // takes the taller of icon and font plus 7 above and below, so a font 16 high gives 30.
  // paintEvent() uses the same numbers (its 32 is 14 + 12 + 6), so a change here has to be made
  // there too.
  QSize sizeHint() const override {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return QSize(14 + 12 + 6 + textWidth + 14, 7 + std::max(12, fontMetrics().height()) + 7);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(WinColors::list(palette())));
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QColor accent = QColor::fromRgba(kAccentColor);
    const QRectF icon(14, (height() - 12) / 2.0, 12, 12);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::arrowDown, AppIconVariant::outline))
      paintAppIcon(painter, icon, *glyph, accent);
    painter.setPen(accent);
    painter.drawText(QRectF(14 + 12 + 6, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
  }
};

}  // namespace

// The order of construction counts: selection mode is given the list, and sync() comes last
// because it uses the header row, list, pill and selection mode without testing them for null. A
// null `preferences` is allowed; the composer's height then lives in m_composerHeight.
ChatView::ChatView(AppState& state, AppPreferences* preferences, QString convId,
                   Scheduler& scheduler, QWidget* parent, std::function<void()> onBack)
    : QWidget(parent),
      m_state(&state),
      m_preferences(preferences),
      m_convId(std::move(convId)),
      m_scheduler(scheduler) {
  setObjectName(QStringLiteral("chat-view"));
  setAutoFillBackground(true);
  followTheme();

  m_header = new HeaderBand(this);
  auto* headerRow = new QHBoxLayout(m_header);
  headerRow->setContentsMargins(0, 0, 0, 1);
  headerRow->setSpacing(0);
  m_headerRow = new ChatHeaderRow(std::move(onBack), [this] { openHistory(); },
                                  [this] { openInfo(); }, m_header);
  headerRow->addWidget(m_headerRow);
  m_backButton = m_headerRow->backButton();
  m_title = m_headerRow->title();

  m_list = new MessageListView(
      [this](const MessageRowInputs& row, QWidget* host) { return buildRow(row, host); },
      this);
  m_list->setAccessibleName(QStringLiteral("消息列表"));
  connect(m_list, &MessageListView::userScrolled, this, [this] { onUserScroll(); });
  connect(m_list, &MessageListView::rowMenuRequested, this,
          [this](const QString& msgId) { openMenuFor(msgId); });
  connect(m_list, &MessageListView::rowActivated, this,
          [this](const QString& msgId) { activateRow(msgId); });

  m_backToLatest = new BackToLatestPill(this);
  m_backToLatest->hide();
  connect(m_backToLatest, &QAbstractButton::clicked, this, [this] { backToLatestTapped(); });

  m_composer = new ChatComposer(state, preferences, m_convId, this, scheduler);
  // What one sends is read where it lands: the list goes to the newest message now, and follows
  // it when the sent message joins the list.
  connect(m_composer, &ChatComposer::sendStarted, this, [this] {
    m_followNextMessages = true;
    // Offset 0 is the newest message at the bottom; offsets grow towards older ones. This jump
    // covers the time before the message arrives, and the flag set above covers its arrival in
    // preserveReadingPosition().
    m_list->jumpTo(0);
  });

  connect(m_composer, &ChatComposer::extraHeightChanged, this, [this] { layOut(); });

  m_selection = new ChatSelectionMode(state, m_convId, this, m_list);
  connect(m_selection, &ChatSelectionMode::activeChanged, this, [this] { layOut(); });
  m_readAloud = new ChatReadAloud(state, this);
  connect(m_readAloud, &ChatReadAloud::barChanged, this, [this] { layOut(); });
  m_messageActions = new MessageMenuActions(state, *this, scheduler);

  m_handle = new QWidget(this);
  m_handle->setObjectName(QStringLiteral("composer-resize-handle"));
  m_handle->setCursor(Qt::SizeVerCursor);
  // The handle is a plain widget without mouse handling of its own; eventFilter() turns its mouse
  // events into a drag.
  m_handle->installEventFilter(this);

  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    // A notice of `all` alone stands for every aspect (a phase or selection change).
    if (aspects == AppAspects{AppAspect::all} || aspects.contains(AppAspect::chat) ||
        aspects.contains(AppAspect::conversations)) {
      sync();
    }
  });
  if (m_preferences) connect(m_preferences, &AppPreferences::changed, this, [this] { layOut(); });
  // Fills the pane at once instead of waiting for the first notice.
  sync();
}

// setPalette() raises a palette change that comes back here through changeEvent(), and the
// comparison ends that second round. WA_SetPalette is tested as well because a colour that matches
// merely by inheritance is not yet the view's own.
void ChatView::followTheme() {
  const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
  const QColor chat = QColor::fromRgba(WinColors::chat(around));
  if (palette().color(QPalette::Window) == chat && testAttribute(Qt::WA_SetPalette)) return;
  QPalette background = palette();
  background.setColor(QPalette::Window, chat);
  setPalette(background);
}

void ChatView::changeEvent(QEvent* event) {
  // A switch of theme reaches the view as a change of its palette, or of its parent's.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
    followTheme();
  }
  QWidget::changeEvent(event);
}

ChatView::~ChatView() {
  // The composer's last words reach the core before the pane goes.
  if (m_state && m_state->actions().flushDrafts) m_state->actions().flushDrafts();
  // This happens while the rows and bubbles still exist: Qt deletes child widgets in the base
  // class destructor, after this body and after the members are destroyed.
  if (m_openingAttachments) m_openingAttachments->voicePlayback().dispose();
  m_voiceMessages.reset();
}

// The first call dereferences the state, so buildRow() and transcribeVoice() check m_state before
// they get here. In practice the first row built with a live state creates the opener. The forward
// and favourite actions hold a QPointer, so they do nothing once the message actions are gone.
AttachmentOpener& ChatView::attachments() {
  if (!m_openingAttachments) {
    m_openingAttachments = std::make_unique<AttachmentOpener>(*m_state, this, m_convId,
                                                              AttachmentHostsScope::of(this));
    // The preview windows forward and favour the message they show through the message menu's
    // actions.
    const QPointer<MessageMenuActions> actions(m_messageActions);
    m_openingAttachments->setMessageActions(
        [actions](const MessageSummary& message) {
          if (actions) actions->forward(message);
        },
        [actions](const MessageSummary& message) {
          if (actions) actions->favorite(message.msgId);
        });
  }
  return *m_openingAttachments;
}

// Creating this also creates the attachment opener, whose hosts supply the engines. The card hook
// in buildRow() tests m_voiceMessages instead of calling this method, so building rows does not
// bring the transcripts into being.
VoiceMessages& ChatView::voiceMessages() {
  if (!m_voiceMessages) {
    // Playback stays with the attachment opener; these engines serve the transcripts.
    const RecognitionFactory engines = attachments().hosts().voiceEngines;
    m_voiceMessages = std::make_unique<VoiceMessages>(m_state->actions(),
                                                      VoiceMessages::Engines{engines, engines});
  }
  return *m_voiceMessages;
}

void ChatView::transcribeVoice(const MessageSummary& message) {
  if (!m_state || message.kind != QLatin1String("voice")) return;
  // Looked up before transcribe(), because the answer has to tell a first request from a repeated
  // one.
  const bool shown = voiceMessages().transcriptOf(message.msgId) != nullptr;
  voiceMessages().transcribe(message);
  // The first request puts a card under the bubble; later ones update the card already there.
  if (!shown) m_list->rebuild(message.msgId);
}

void ChatView::openInfo() {
  // A sheet that is still open blocks a second one; m_infoSheet is a QPointer and turns null when
  // the sheet is deleted.
  if (!m_state || m_infoSheet) return;
  AppState& state = *m_state;
  const Shared<ConversationSummary> shown = shownConversation(state, m_convId);
  if (!shown) return;
  // A copy, since the callbacks below outlive this call. If the state goes away while the panel is
  // open, the source still answers with a snapshot made from this copy alone.
  const ConversationSummary conversation = *shown;
  // A group is synchronised with the server each time its panel opens.
  if (conversation.isGroup && state.actions().refreshGroup)
    state.actions().refreshGroup(conversation.convId);
  const QPointer<AppState> watched(&state);
  auto source = [watched, conversation] {
    return watched ? chatInfoSnapshot(*watched, conversation) : ChatInfoSnapshot{conversation};
  };
  const auto close = [this] {
    if (m_infoSheet) m_infoSheet->dismiss();
  };
  auto* panel = new ChatInfoPanel(
      std::move(source), chatInfoActions(state),
      [this, close] {
        close();
        openHistory();
      },
      [this, close, conversation] {
        close();
        clearHistory(conversation);
      },
      close);
  m_infoPanel = panel;
  m_infoSheet = openChatInfoSheet(this, panel);
}

void ChatView::openHistory() {
  if (!m_state || !m_state->actions().chatHistory) return;
  AppState& state = *m_state;
  const Shared<ConversationSummary> shown = shownConversation(state, m_convId);
  // When the conversation is not found, the dialog still opens with the pane's own id and the name
  // the state gives for that id.
  const QString convId = shown ? shown->convId : m_convId;
  showChatHistoryDialog(this, chatHistoryActions(state), convId,
                        shown ? state.displayNameOf(*shown) : state.conversationDisplayName(convId));
}

// The conversation is taken by value because the coroutine's frame outlives the callback that
// starts it. No member is touched after the co_await, and the flow gets the view as a QPointer, so
// the pane may close while the question is open.
QCoro::Task<> ChatView::clearHistory(ConversationSummary conversation) {
  if (!m_state) co_return;
  const QPointer<AppState> watched(m_state);
  ClearHistorySteps steps;
  steps.clear = watched->actions().clearConversationHistory;
  steps.banner = [watched](const QString& text) {
    if (watched) watched->showBanner(text);
  };
  if (m_clearConfirm) steps.confirm = m_clearConfirm;
  const QString name = watched->displayNameOf(conversation);
  co_await clearHistoryFlow(QPointer<QWidget>(this), conversation.convId, name, std::move(steps));
}

// With 600 available and no extra, half is 300: a request of 400 gives 300 and one of 50 gives 91.
// An extra of 80 lifts the minimum to 171. With 120 available, half is 60 and pulls the minimum
// down to 60, so every request gives 60. Capping the minimum at half keeps the bounds in the order
// std::clamp requires.
double ChatView::clampComposerHeight(double requested, double available, double extra) {
  const double half = available * 0.5;
  const double minimum = std::min(kMinimumComposerHeight + extra, half);
  return std::clamp(requested, minimum, std::max(minimum, half));
}

// What the list and the composer share: a pane 700 high without the read-aloud bar leaves 652. A
// pane lower than its header gives 0, not a negative height.
double ChatView::bodyHeight() const {
  const int bar = m_readAloud ? m_readAloud->barHeight() : 0;
  return std::max(0, height() - bar - kHeaderHeight);
}

// The stored height is the editor's share, and the extra is added before clamping. A stored 132
// with an extra of 60 asks for 192, against a minimum of 151. With preferences present, their
// value is used and m_composerHeight is ignored.
double ChatView::composerHeight() const {
  const double base = m_preferences ? m_preferences->values().composerHeight : m_composerHeight;
  const double extra = m_composer ? m_composer->extraHeight() : 0;
  return clampComposerHeight(base + extra, bodyHeight(), extra);
}

// Runs on notices that may change nothing here, so list changes, the highlight and the epoch are
// compared with what was last seen. The epoch is taken over first because the deferred steps below
// capture it.
void ChatView::sync() {
  if (!m_state) return;
  AppState& state = *m_state;
  m_headerRow->setValues(chatHeaderValues(state, m_convId));
  if (m_infoPanel) m_infoPanel->refresh();
  // Dependencies: a new epoch means the selection changed since the pane last looked.
  if (static_cast<qint64>(state.chat().conversationEpoch()) != m_epoch) {
    m_epoch = static_cast<qint64>(state.chat().conversationEpoch());
    if (m_selection->active()) m_selection->end();
  }
  const SharedList<MessageSummary> messages = state.chat().messages();
  const bool anchored = state.chat().historyAnchored();
  if (m_wasHistoryAnchored && !anchored) {
    // Forgetting the old list makes preserveReadingPosition() treat the new one as a first load.
    // Otherwise it could schedule a correction towards the old reading position, which would work
    // against the jump to the newest message. The captured epoch drops that jump if the
    // conversation changes before the frame.
    m_lastMessages = nullptr;
    const qint64 epoch = m_epoch;
    m_list->afterFrame([self = QPointer<ChatView>(this), epoch] {
      if (self && self->m_epoch == epoch) self->m_list->jumpTo(0);
    });
  }
  m_wasHistoryAnchored = anchored;
  const std::optional<QString>& highlight = state.chat().highlight();
  const bool highlightPending = highlight && highlight != m_handledHighlight;
  // Has to come before setRows(), as it measures where the old rows stand. While a highlight is
  // waiting, no correction is made, since the highlight decides the position itself.
  preserveReadingPosition(messages, highlightPending);
  m_list->setRows(messages, highlight);
  // Statuses of messages that left the list go with them.
  for (auto it = m_statuses.begin(); it != m_statuses.end();) {
    if (!m_list->indexOf(it.key())) {
      delete it.value();
      it = m_statuses.erase(it);
    } else {
      ++it;
    }
  }
  if (highlight != m_handledHighlight) {
    // Recorded before the scroll begins, so later syncs with the same highlight do not start it
    // again. scrollToHighlight() compares its id with this value, which also stops a running
    // series of jumps when the highlight changes or is cleared.
    m_handledHighlight = highlight;
    if (highlight) {
      const QString id = *highlight;
      m_list->afterFrame([self = QPointer<ChatView>(this), id] {
        if (self) self->scrollToHighlight(id, 0);
      });
    }
  }
  const bool pill = anchored;
  // isVisibleTo() answers for the pill itself even while the pane is hidden, where isVisible()
  // would be false. The list gives up height for the pill, hence the new layout.
  if (m_backToLatest->isVisibleTo(this) != pill) {
    m_backToLatest->setVisible(pill);
    layOut();
  }
  if (m_selection->active()) m_selection->refresh();
  m_synced = true;
}

void ChatView::preserveReadingPosition(const SharedList<MessageSummary>& messages,
                                       bool highlightPending) {
  // Compares the shared pointers, not the contents: the same list object means there is nothing to
  // correct.
  if (messages == m_lastMessages) return;
  const bool hadEarlier = m_lastMessages && !m_lastMessages->empty();
  m_lastMessages = messages;
  if (!hadEarlier || highlightPending || !m_list->laidOut()) return;
  const int scrollCount = m_userScrollCount;
  const qint64 epoch = m_epoch;
  // The flag is spent only when the list is away from the bottom, because || skips the exchange
  // otherwise. At the bottom it stays set for a later change, until onUserScroll() clears it.
  const bool atBottom = m_list->offset() < kAtBottom || std::exchange(m_followNextMessages, false);
  std::optional<QString> anchor;
  int distance = 0;
  if (!atBottom) {
    anchor = m_list->lowestRowWithTopInView();
    // The row's top measured from the bottom edge of the viewport. With a viewport of 600 and a
    // top at 400 this is -200. If a new message then pushes the row up to 350, the target becomes
    // offset + (600 - 200 - 350), 50 further towards older messages, and the row stands where it
    // was.
    if (anchor) distance = m_list->rowRect(*anchor)->top() - m_list->viewport()->height();
  }
  m_list->afterFrame([self = QPointer<ChatView>(this), scrollCount, epoch, atBottom, anchor,
                      distance] {
    if (!self || self->m_epoch != epoch || self->m_userScrollCount != scrollCount) return;
    MessageListView* list = self->m_list;
    if (!list->laidOut()) return;
    std::optional<double> target;
    if (atBottom) {
      target = 0;
    } else if (anchor) {
      if (const std::optional<QRect> now = list->rowRect(*anchor)) {
        target = list->offset() + (list->viewport()->height() + distance - now->top());
      }
    }
    // A difference below half a pixel would not be seen, so it causes no jump.
    if (target && std::abs(*target - list->offset()) >= 0.5) list->jumpTo(*target);
  });
}

// A row that is not built has no exact place, so each try jumps to an estimate and looks again
// after the frame. Tries 0 to 7 may jump; try 8 can still animate to a row that is built by then,
// but jumps no more.
void ChatView::scrollToHighlight(QString messageId, int attempt) {
  if (messageId != m_handledHighlight) return;
  if (QWidget* row = m_list->builtRow(messageId)) {
    // Group notices are rows without a bubble: there is nothing to centre.
    if (auto* messageRow = dynamic_cast<MessageRow*>(row); messageRow && messageRow->bubble()) {
      const std::optional<int> index = m_list->indexOf(messageId);
      if (index) m_list->animateToRow(*index, kHighlightScrollMs);
      return;
    }
  }
  if (attempt >= kHighlightTries || !m_list->laidOut()) return;
  const std::optional<int> index = m_list->indexOf(messageId);
  if (!index) return;
  // The heights known so far place the row; measuring the rows there refines the next try.
  m_list->jumpTo(m_list->centringOffset(*index));
  ++m_highlightJumps;
  m_list->afterFrame([self = QPointer<ChatView>(this), messageId, attempt] {
    if (self) self->scrollToHighlight(messageId, attempt + 1);
  });
}

void ChatView::onUserScroll() {
  // The new count cancels a reading-position correction still waiting for its frame, so it cannot
  // pull the list away from where the user has just scrolled.
  ++m_userScrollCount;
  // Whoever scrolls after sending reads where they scrolled to.
  m_followNextMessages = false;
  if (!m_state || !m_state->chat().hasOlderMessages()) return;
  // The distance left to the oldest loaded message: a maximum of 5000 and an offset of 4700 leave
  // 300, under the 400 that asks for older ones. Further scrolls in that range ask again while
  // hasOlderMessages() holds.
  if (m_list->maximumOffset() - m_list->offset() < kPagingDistance &&
      m_state->actions().loadOlderMessages) {
    m_state->actions().loadOlderMessages();
  }
}

Shared<MessageSummary> ChatView::loadedMessage(const QString& msgId) const {
  if (!m_state) return nullptr;
  const SharedList<MessageSummary>& messages = m_state->chat().messages();
  const std::optional<int> row = m_list->indexOf(msgId);
  if (!messages || !row || *row >= static_cast<int>(messages->size())) return nullptr;
  // The list numbers rows from the newest message while the state keeps the oldest first: with 50
  // messages, row 0 is index 49 and row 3 is index 46. The id is compared afterwards because the
  // state's list may have changed since the rows were last set.
  const Shared<MessageSummary>& message = (*messages)[messages->size() - 1 - size_t(*row)];
  return message->msgId == msgId ? message : nullptr;
}

void ChatView::openMenuFor(const QString& msgId) {
  // A row that is not built gives null here, and the check below then leaves the menu closed.
  auto* row = dynamic_cast<MessageRow*>(m_list->builtRow(msgId));
  const Shared<MessageSummary> message = loadedMessage(msgId);
  // As for a right click: no menu on a group notice, nor in selection mode.
  if (!row || !row->bubble() || !message || m_selection->active()) return;
  m_messageActions->openMenu(*message, row->bubble()->menuAnchor());
}

void ChatView::activateRow(const QString& msgId) {
  const Shared<MessageSummary> message = loadedMessage(msgId);
  if (!message || message->kind == QLatin1String("groupNotice")) return;
  // In selection mode Enter ticks or unticks the message and does nothing else; on a recalled
  // message it has no effect at all.
  if (m_selection->active()) {
    if (!message->recalled) m_selection->toggle(msgId, false);
    return;
  }
  // Enter does what a click on the message does: an attachment opens (the first of a group);
  // a message without one has nothing to open, and Enter offers its menu.
  if (!message->recalled && message->kind != QLatin1String("callLog") &&
      !message->attachments.empty()) {
    attachments().onAttachmentTap(*message->attachments.front(), message->kind, *message);
    return;
  }
  openMenuFor(msgId);
}

// The pill is not hidden here. sync() hides it once the state no longer reports a history window,
// and that same sync schedules the jump to the newest message.
void ChatView::backToLatestTapped() {
  if (!m_state) return;
  m_state->chat().clearHighlight();
  if (m_state && m_state->actions().returnToLatestMessages)
    m_state->actions().returnToLatestMessages();
}

// One status per message id, owned by the view and kept in m_statuses, so it survives the
// rebuilding of its row. A new summary object for the same id updates the existing status, and
// sync() deletes the status when the message leaves the list.
SendStatus* ChatView::statusFor(const Shared<MessageSummary>& message) {
  auto found = m_statuses.find(message->msgId);
  if (found != m_statuses.end()) {
    if ((*found)->message() != message) (*found)->update(message);
    return *found;
  }
  SendStatus::Transmit transmit;
  if (m_state && m_state->actions().transmitMessage) transmit = m_state->actions().transmitMessage;
  SendStatus::ShowBanner banner = [state = m_state](const QString& text) {
    if (state) state->showBanner(text);
  };
  auto* status = new SendStatus(message, m_scheduler, std::move(transmit), std::move(banner), this);
  const QString id = message->msgId;
  // A status that changes its own size (labels that come and go) asks for a new measure.
  connect(status, &SendStatus::changed, this, [this, id] {
    // Queued so that the list is not measured again in the middle of the status's own signal.
    QMetaObject::invokeMethod(this, [this, id] { m_list->remeasure(id); }, Qt::QueuedConnection);
  });
  m_statuses.insert(id, status);
  return status;
}

// Called by the list when it needs a row's widget. Without a state, the row shows the sender's
// name from the message and its hooks keep their defaults. The hooks run long after this call, so
// they reach the view through a QPointer and do nothing once it is gone.
QWidget* ChatView::buildRow(const MessageRowInputs& row, QWidget* parent) {
  MessageRowParts parts;
  parts.message = row.message;
  parts.separator = row.separator;
  parts.highlighted = row.highlighted;
  parts.now = m_now;
  const MessageSummary& message = *row.message;
  parts.displayName = m_state ? m_state->currentDisplayName(message.senderUserId, message.senderName)
                              : message.senderName;
  if (message.outgoing && !message.recalled && message.kind != QLatin1String("groupNotice")) {
    // The indicator belongs to this one row widget, while the status behind it is shared by
    // successive builds of the same message.
    parts.sendStatus = new SendStatusIndicator(statusFor(row.message));
  }
  if (m_state) {
    const QPointer<AppState> state = m_state;
    if (state->identity()) parts.ownUserId = state->identity()->userId;
    parts.nameOf = [state](const QString& userId) {
      return state ? state->displayNameOfUser(userId) : userId;
    };
    AttachmentOpener& opener = attachments();
    BubbleHooks& hooks = parts.hooks;
    hooks.canFetch = static_cast<bool>(state->actions().fetchAttachment);
    hooks.opening = &opener.opening();
    hooks.voicePlayback = &opener.voicePlayback();
    hooks.fileDrag = opener.hosts().fileDrag;
    hooks.quoted = row.quoted;
    hooks.displayNameOfUser = parts.nameOf;
    const QPointer<ChatView> self(this);
    hooks.onAttachmentTap = [self](const MessageAttachment& attachment, const QString& kind,
                                   const MessageSummary& tapped) {
      if (self) self->attachments().onAttachmentTap(attachment, kind, tapped);
    };
    const QString id = message.msgId;
    // Kept in the view because a rebuilt row is a new widget: it opens as the user last left it,
    // and a group not yet touched starts collapsed.
    hooks.groupExpanded = m_expandedGroups.value(id, false);
    hooks.transcriptCard = [self](const MessageSummary& voice, QWidget* parent) -> QWidget* {
      if (!self || !self->m_voiceMessages) return nullptr;
      VoiceTranscriptCard* card = self->m_voiceMessages->cardFor(voice, parent);
      if (!card) return nullptr;
      // The card shows every change of its transcript (its own connection comes first); the
      // bubble and then the row's height follow it.
      const QString voiceId = voice.msgId;
      // With the card as context object, the connection ends when the card is deleted. `parent` is
      // the widget that holds the card; partsChanged() is called on it only if it still exists and
      // is a message bubble.
      connect(self->m_voiceMessages->transcriptOf(voiceId), &VoiceTranscript::changed, card,
              [self, voiceId, bubble = QPointer<QWidget>(parent)] {
                if (auto* shown = qobject_cast<MessageBubble*>(bubble.data()))
                  shown->partsChanged();
                if (self) self->m_list->remeasure(voiceId);
              });
      return card;
    };
    hooks.openMessageMenu = [self](const MessageSummary& pressed, QPoint at) {
      if (self) self->m_messageActions->openMenu(pressed, at);
    };
    hooks.onLocateQuote = [self](const QString& quotedId) {
      if (self) self->m_messageActions->locateQuote(quotedId);
    };
    hooks.onGroupExpanded = [self, id](bool expanded) {
      if (!self) return;
      // Stored before the list measures again, so a row built afterwards finds the new value.
      self->m_expandedGroups.insert(id, expanded);
      self->m_list->remeasure(id);
    };
  }
  return new MessageRow(parts, parent);
}

void ChatView::resizeEvent(QResizeEvent*) { layOut(); }

void ChatView::layOut() {
  const int width = this->width();
  // The read-aloud bar heads the pane while it reads.
  const int bar = m_readAloud->barHeight();
  if (ReadAloudBar* shown = m_readAloud->bar()) shown->setGeometry(0, 0, width, bar);
  const int top = bar + kHeaderHeight;
  m_header->setGeometry(0, bar, width, kHeaderHeight);
  const int body = static_cast<int>(bodyHeight());
  const int composer = static_cast<int>(std::lround(composerHeight()));
  int listHeight = body - composer;
  if (m_backToLatest->isVisibleTo(this)) {
    const QSize pill = m_backToLatest->sizeHint();
    // A pane 700 high without a bar and with a composer of 132 leaves the list 520. A pill 30 high
    // takes 36 of that: the list becomes 484, the pill spans 532 to 562, and 6 stay free above the
    // composer at 568.
    listHeight -= pill.height() + 6;
    m_backToLatest->setGeometry((width - pill.width()) / 2, top + listHeight,
                                pill.width(), pill.height());
  }
  // Selection mode keeps a strip left of the rows for its circles.
  const int inset = m_selection->active() ? ChatSelectionMode::kListInset : 0;
  m_list->setGeometry(inset, top, std::max(0, width - inset), std::max(0, listHeight));
  m_composer->setGeometry(0, height() - composer, width, composer);
  // Centred on the composer's top edge.
  m_handle->setGeometry(kHandleInset, height() - composer - kHandleHeight / 2,
                        std::max(0, width - 2 * kHandleInset), kHandleHeight);
  // The handle overlaps both the list and the composer, so it must lie on top to receive the mouse
  // along its whole height.
  m_handle->raise();
  // The list's rectangle starts at 0, not at the inset, so it takes in the strip left free for the
  // circles.
  m_selection->place(QRect(0, bar, width, kHeaderHeight),
                     QRect(0, top, width, std::max(0, listHeight)),
                     QRect(0, height() - composer, width, composer));
}

// Moving down is positive and shrinks the composer: from 200, a movement of -30 gives 230, and
// with an extra of 60 the kept share is 170. The clamped height is the start of the next step, so
// overshoot does not build up: held at a limit of 300, a move back down by 10 gives 290 at once.
void ChatView::dragComposer(double movement) {
  const double start = m_dragComposerHeight.value_or(composerHeight());
  const double extra = m_composer->extraHeight();
  const double height = clampComposerHeight(start - movement, bodyHeight(), extra);
  m_dragComposerHeight = height;
  // What is kept is the editor's share: the strip and the quote come and go on their own.
  const double base = height - extra;
  m_composerHeight = base;
  if (m_preferences) {
    m_preferences->update([base](PreferenceValues& values) { values.composerHeight = base; });
  }
  // Needed here for a pane without preferences, where no change signal would bring the new layout.
  layOut();
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_handle) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      m_dragComposerHeight = composerHeight();
      // Global coordinates, because the handle moves along with the composer and positions
      // relative to it would shift during the drag.
      m_dragLastY = static_cast<int>(mouse->globalPosition().y());
      return true;
    }
    case QEvent::MouseMove: {
      if (!m_dragComposerHeight) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const int y = static_cast<int>(mouse->globalPosition().y());
      const int movement = y - m_dragLastY;
      m_dragLastY = y;
      if (movement != 0) dragComposer(movement);
      return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::UngrabMouse:
      m_dragComposerHeight.reset();
      // A release is consumed. A lost mouse grab ends the drag too, but the event is passed on to
      // the handle.
      return event->type() == QEvent::MouseButtonRelease;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ChatView::keyPressEvent(QKeyEvent* event) {
  // Escape ends selection mode; otherwise it goes on to the window (menus and dialogs above
  // close on it).
  if (event->key() == Qt::Key_Escape && m_selection->active()) {
    m_selection->end();
    event->accept();
    return;
  }
  event->ignore();
}

}  // namespace norvalet::ui
