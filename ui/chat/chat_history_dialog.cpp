/*
 * Builds a panel that searches one conversation's stored messages and lists the results as
 * clickable rows. Each change of text, category or day goes through search(true), which clears the
 * results, asks the chatHistory callback and hands the answer to rebuildBody(). Rows are not
 * updated in place: rebuildBody() makes a new list from the member state whenever that state
 * changes, so state must be set before it is called. search() and locate() are coroutines that may
 * resume after the panel is gone, so they check a QPointer before touching members again.
 * showChatHistoryDialog() wraps the panel in a window-modal frame.
 */
#include "ui/chat/chat_history_dialog.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <limits>

#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/theme_follow.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/glyph_button.h"
#include "ui/kit/progress_ring.h"
#include "ui/media/decode_width.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kErrorColor = 0xFFD03A3A;
// The box, in logical pixels, that a picture is fitted into; decodeThumbnail() and Thumbnail must
// both use it so that the decoded size suits the painted one.
constexpr int kThumbWidth = 180;
constexpr int kThumbHeight = 140;

QLabel* textLabel(const QString& text, int pixelSize, Ink ink, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  followTextSize(label, pixelSize);
  // Inside a button a label would take the button's text colour.
  label->setForegroundRole(QPalette::WindowText);
  followInk(label, QPalette::WindowText, std::move(ink));
  return label;
}

// Ignores the palette it is given, so the warning keeps the same red in light and dark themes.
Ink errorInk() {
  return [](const QPalette&) { return QColor::fromRgba(kErrorColor); };
}

// A text button in the link colour; selectable ones read as switches with their state.
class LinkButton : public QPushButton {
 public:
  LinkButton(const QString& label, int pixelSize, bool selectable, QWidget* parent)
      : QPushButton(label, parent) {
    setFlat(true);
    setCheckable(selectable);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    QFont face = font();
    face.setPixelSize(pixelSize);
    setFont(face);
  }
  // The accessible name is set explicitly, so it does not follow the text by itself and has to
  // change along with it.
  void setLabel(const QString& label) {
    setText(label);
    setAccessibleName(label);
    updateGeometry();
  }
  QSize sizeHint() const override {
    QFont face = font();
    // Measures in the bold face even while unchecked. A button that becomes checked then needs no
    // more width, and its neighbours in the filter row stay where they are.
    face.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(face);
    // The 4 extra pixels are the 2 px margin on each side in paintEvent(); the 6 in height leave
    // room for the underline.
    return QSize(metrics.horizontalAdvance(text()) + 4, metrics.height() + 6);
  }

 protected:
  // A click normally toggles a checkable button through this function. With it empty, clicked() is
  // still emitted, but the checked state changes only through setChecked() in rebuildFilters().
  void nextCheckState() override {}  // the dialog decides what a tap selects
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor color = QColor::fromRgba(DSColors::of(palette()).personName());
    QFont face = font();
    if (isChecked()) face.setWeight(QFont::DemiBold);
    painter.setFont(face);
    painter.setPen(color);
    // The text ends 4 px above the bottom edge and the underline is drawn below it: at a height of
    // 20 the bar covers pixel rows 17 and 18.
    const QRect box = rect().adjusted(2, 0, -2, -4);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (isChecked()) painter.fillRect(QRect(2, height() - 3, width() - 4, 2), color);
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
      // The half-pixel inset keeps the 1 px pen within the widget; on the bare rectangle the right
      // and bottom lines would fall outside and be clipped.
      painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }
};

// The picture of an image result, scaled to fit 180 px wide, with rounded corners.
class Thumbnail : public QWidget {
 public:
  // Needs a non-null image, as the scale divides by its size. The smaller of the two ratios wins,
  // so neither side leaves the 180 by 140 box. Small pictures are enlarged too: 36 by 20 at pixel
  // ratio 1 gives min(5, 7) = 5 and a widget of 180 by 100.
  Thumbnail(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image)) {
    const QSizeF logical = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    const qreal scale = std::min(kThumbWidth / logical.width(), kThumbHeight / logical.height());
    setFixedSize(QSizeF(logical * std::min<qreal>(scale, 1e9)).toSize());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The clip has to be set before the image is drawn, since it is what rounds the picture's
    // corners.
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(rect()), m_image);
  }

 private:
  QImage m_image;
};

// Returns a null image when the file can't be read or has no usable size; the row then falls back
// to text. The size is asked for first so that a large picture can be scaled by the reader instead
// of being held in memory at full size.
QImage decodeThumbnail(const QString& path, qreal pixelRatio) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize source = reader.size();
  if (!source.isValid() || source.isEmpty()) return QImage();
  const int width =
      boxCacheWidth(kThumbWidth, kThumbHeight, pixelRatio, source.width(), source.height());
  if (width < source.width()) {
    // Height follows the width in integer arithmetic, at least 1: a source of 4000 by 3 reduced to
    // a width of 360 would otherwise give 3 * 360 / 4000 = 0, an empty size.
    reader.setScaledSize(QSize(width, std::max(1, source.height() * width / source.width())));
  }
  QImage image = reader.read();
  // Marks the pixels as device pixels. Thumbnail divides by this ratio to get the logical size, so
  // 360 pixels at ratio 2 count as 180.
  if (!image.isNull()) image.setDevicePixelRatio(pixelRatio);
  return image;
}

// One result: the sender, the time, the warning of an unverified signature and the content. The
// whole row is the control that jumps to the message.
class HistoryRow : public QAbstractButton {
 public:
  // Everything a row shows is fixed here. There are no setters; a change such as the start of a
  // locate reaches the screen when rebuildBody() creates new rows.
  HistoryRow(const MessageSummary& message, const QString& senderName, bool locating,
             bool canLocate, QWidget* parent)
      : QAbstractButton(parent) {
    // As wide as the list, whatever the widest line would take; as high as its lines need at
    // that width.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 15, 24, 15);
    row->setSpacing(10);
    row->addWidget(new Avatar(senderName, message.senderUserId, 36, false, 5, std::nullopt, this),
                   0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* name = new ElidedText(senderName, 1, Qt::AlignLeft, this);
    followTextSize(name, 12);
    followInk(name, QPalette::WindowText, inheritedText(0.6));
    head->addWidget(name, 1);
    const QDateTime sent = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(message.sentAt.time_since_epoch())
            .count());
    QLabel* time =
        textLabel(chatHistoryTimestamp(sent.toLocalTime()), 12, inheritedText(0.6), this);
    // textLabel() wraps by default. The time has to stay on one line, and the name beside it,
    // which has the stretch, gives way when space is short.
    time->setWordWrap(false);
    head->addWidget(time);
    column->addLayout(head);
    column->addSpacing(7);
    if (!message.verified) {
      auto* warning = new QHBoxLayout;
      warning->setSpacing(5);
      warning->addWidget(new AppIconView(AppIcon::shieldAlert, AppIconVariant::outline, 14,
                                         QColor::fromRgba(kErrorColor), this));
      warning->addWidget(textLabel(QStringLiteral("消息签名验证失败"), 12, errorInk(), this), 1);
      column->addLayout(warning);
      column->addSpacing(7);
    }
    // Stays null for a message that is not an image, has no file on disk or fails to decode; all
    // three cases end in the text branch below. The decode runs while the row is built, so it is
    // repeated when the list is rebuilt.
    QImage thumbnail;
    if (std::optional<QString> path = chatHistoryThumbnailPath(message)) {
      thumbnail = decodeThumbnail(*path, devicePixelRatioF());
    }
    if (!thumbnail.isNull()) {
      column->addWidget(new Thumbnail(thumbnail, this), 0, Qt::AlignLeft);
    } else {
      // Wrapped anywhere a line must break: a long word or link keeps to the row's width, where
      // a label wrapped only between words pushed the row, and its time, past the right edge.
      auto* body = new ElidedText(chatHistoryBodyText(message), std::numeric_limits<int>::max(),
                                  Qt::AlignLeft, this);
      // The size is that of the message text, larger than the 12 px of the name and time above it.
      followTextSize(body, 15);
      column->addWidget(body);
    }
    // The ring marks the one row whose message is being located; rebuildBody() compares the ids.
    if (locating) {
      column->addSpacing(6);
      column->addWidget(new ProgressRing(16, 2, this));
    }
    row->addLayout(column, 1);
    // Child labels aren't what a screen reader activates, so the row itself needs a name: the
    // action if it can be clicked, with the signature warning in front when that applies.
    if (canLocate) {
      setCursor(Qt::PointingHandCursor);
      setAccessibleName(message.verified ? QStringLiteral("在聊天中定位")
                                         : QStringLiteral("消息签名验证失败，在聊天中定位"));
      setFocusPolicy(Qt::StrongFocus);
    } else {
      // A disabled button emits no clicked() and gets no hover fill. With no action to announce,
      // its accessible name is the message text.
      setEnabled(false);
      setAccessibleName(chatHistoryBodyText(message));
      setFocusPolicy(Qt::NoFocus);
    }
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // Draws only the hover fill and the focus frame; the avatar, labels and picture are child
  // widgets that paint themselves on top.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (underMouse() && isEnabled()) painter.fillRect(rect(), textInk(this, 0.04));
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
      painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }
  // The hover fill depends on underMouse(), which is read only while painting, so entering and
  // leaving must each ask for a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// The picker used when the constructor is given none. exec() runs a nested event loop, so timers
// and pending searches go on while it is open. Cancelling or closing the window gives nullopt,
// which the caller takes as "keep the present day".
std::optional<QDate> pickDay(QWidget* parent, QDate initial) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("选择日期"));
  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(textLabel(QStringLiteral("选择日期"), 13, inheritedText(0.6), &dialog));
  auto* calendar = new QCalendarWidget(&dialog);
  calendar->setAccessibleName(QStringLiteral("选择日期"));
  // Days after today can't be picked. The range is set before the selected date so that the
  // selection is made within it.
  calendar->setDateRange(QDate(2000, 1, 1), QDate::currentDate());
  calendar->setSelectedDate(initial);
  column->addWidget(calendar);
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return calendar->selectedDate();
}

}  // namespace

// The value that goes into the query. The switch has no default, so a compiler can warn when a new
// category is added without a case here; `all` leaves the switch and takes the final return.
QString chatHistoryCategoryValue(ChatHistoryCategory category) {
  switch (category) {
    case ChatHistoryCategory::files:
      return QStringLiteral("files");
    case ChatHistoryCategory::media:
      return QStringLiteral("media");
    case ChatHistoryCategory::links:
      return QStringLiteral("links");
    case ChatHistoryCategory::all:
      break;
  }
  return QStringLiteral("all");
}

// `all` has no label because it has no category button; it is the state in which none of the three
// is checked.
QString chatHistoryCategoryLabel(ChatHistoryCategory category) {
  switch (category) {
    case ChatHistoryCategory::files:
      return QStringLiteral("文件");
    case ChatHistoryCategory::media:
      return QStringLiteral("图片与视频");
    case ChatHistoryCategory::links:
      return QStringLiteral("链接");
    case ChatHistoryCategory::all:
      break;
  }
  return QString();
}

std::pair<QDateTime, QDateTime> localDayBounds(QDate day) {
  // Both ends come from startOfDay() and not from adding 24 hours, which would miss midnight on a
  // day when the clock changes. Where the change skips midnight itself, startOfDay() gives the
  // first moment that exists that day.
  return {day.startOfDay(), day.addDays(1).startOfDay()};
}

QString chatHistoryTimestamp(const QDateTime& time) {
  const QDate date = time.date();
  return QStringLiteral("%1年%2月%3日 %4")
      .arg(date.year())
      .arg(date.month())
      .arg(date.day())
      .arg(time.time().toString(QStringLiteral("HH:mm")));
}

// The first match wins, so the order matters: a call log never shows its body, text goes before a
// file name, and a bracketed word is the last resort. A file message without text shows "a.pdf" if
// its first attachment has that name, and "[文件]" if the name is unset or empty. Further
// attachments are not looked at.
QString chatHistoryBodyText(const MessageSummary& message) {
  if (message.kind == QLatin1String("callLog")) return QStringLiteral("[语音通话]");
  if (!message.body.isEmpty()) return message.body;
  if (!message.attachments.empty() && message.attachments.front()->name &&
      !message.attachments.front()->name->isEmpty()) {
    return *message.attachments.front()->name;
  }
  if (message.kind == QLatin1String("image")) return QStringLiteral("[图片]");
  if (message.kind == QLatin1String("file")) return QStringLiteral("[文件]");
  if (message.kind == QLatin1String("voice")) return QStringLiteral("[语音]");
  return QStringLiteral("[消息]");
}

std::optional<QString> chatHistoryThumbnailPath(const MessageSummary& message) {
  if (message.kind != QLatin1String("image")) return std::nullopt;
  for (const Shared<MessageAttachment>& attachment : message.attachments) {
    // localPath is considered only when no thumbPath is set. Whichever was chosen must then be a
    // non-empty path to an existing file, or the loop goes on to the next attachment.
    const std::optional<QString> path =
        attachment->thumbPath ? attachment->thumbPath : attachment->localPath;
    if (path && !path->isEmpty() && QFileInfo(*path).isFile()) return path;
  }
  return std::nullopt;
}

QString chatHistoryDateLabel(const std::optional<QDate>& day) {
  if (!day) return QStringLiteral("日期");
  return QStringLiteral("%1月%2日").arg(day->month()).arg(day->day());
}

// Creates the widgets first and fills them last: rebuildFilters() needs the buttons and
// rebuildBody() needs m_scroll. An empty `pickDate` is replaced by pickDay here, so m_pickDate can
// be called without a check.
ChatHistoryDialog::ChatHistoryDialog(ChatHistoryActions actions, QString convId,
                                     QString displayName, std::function<void()> onClose,
                                     std::function<std::optional<QDate>(QWidget*, QDate)> pickDate,
                                     QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_convId(std::move(convId)),
      m_displayName(std::move(displayName)),
      m_onClose(std::move(onClose)),
      m_pickDate(pickDate ? std::move(pickDate) : pickDay) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* titleBar = new QWidget(this);
  titleBar->setFixedHeight(44);
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(0, 0, 0, 0);
  // As wide as the close button on the other side, which keeps the title centred in the whole bar.
  titleRow->addSpacing(44);
  auto* title =
      new ElidedText(QStringLiteral("与“") + m_displayName + QStringLiteral("”的聊天记录"), 1,
                     Qt::AlignCenter, titleBar);
  QFont titleFont = title->font();
  titleFont.setPixelSize(15);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  titleRow->addWidget(title, 1, Qt::AlignVCenter);
  auto* close = new GlyphButton(AppIcon::close, AppIconVariant::outline, 44, 15, 0.5,
                                QStringLiteral("关闭"), titleBar);
  // The panel doesn't close itself; it only tells its owner, and without a callback the button
  // does nothing.
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (m_onClose) m_onClose();
  });
  titleRow->addWidget(close);
  column->addWidget(titleBar);

  auto* filters = new QWidget(this);
  auto* filterColumn = new QVBoxLayout(filters);
  filterColumn->setContentsMargins(24, 6, 24, 16);
  filterColumn->setSpacing(17);
  auto* box = new QWidget(filters);
  box->setFixedHeight(42);
  box->setObjectName(QStringLiteral("historySearchBox"));
  // The selector names this one object, so the border is not drawn around the icon, field and
  // button inside it.
  box->setStyleSheet(
      QStringLiteral("#historySearchBox { border: 1px solid %1; border-radius: 7px; }")
          .arg(textInk(this, 0.25).name(QColor::HexArgb)));
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(12, 0, 8, 0);
  boxRow->setSpacing(9);
  boxRow->addWidget(
      new AppIconView(AppIcon::search, AppIconVariant::outline, 17, textInk(this, 0.45), box));
  m_field = new QLineEdit(box);
  m_field->setFrame(false);
  m_field->setPlaceholderText(QStringLiteral("搜索"));
  m_field->setAccessibleName(QStringLiteral("搜索"));
  QFont fieldFont = m_field->font();
  fieldFont.setPixelSize(16);
  m_field->setFont(fieldFont);
  m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  boxRow->addWidget(m_field, 1);
  m_clear = new GlyphButton(AppIcon::closeCircle, AppIconVariant::filled, 22, 15, 0.35,
                            QStringLiteral("清除搜索"), box);
  m_clear->hide();
  boxRow->addWidget(m_clear);
  // Runs for typed text and for clear() alike, which is why the clear button below starts no
  // search of its own. The handler uses m_clear, so that must exist before the connection.
  connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_clear->setVisible(!text.isEmpty());
    search(true);
  });
  connect(m_clear, &QAbstractButton::clicked, this, [this] {
    m_field->clear();
    m_field->setFocus(Qt::OtherFocusReason);
  });
  filterColumn->addWidget(box);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(22);
  for (ChatHistoryCategory category :
       {ChatHistoryCategory::files, ChatHistoryCategory::media, ChatHistoryCategory::links}) {
    auto* button = new LinkButton(chatHistoryCategoryLabel(category), 15, true, filters);
    connect(button, &QAbstractButton::clicked, this, [this, category] {
      // Clicking the checked category turns it off: with `media` active, a click on it goes back
      // to `all`, while a click on `files` switches straight over.
      setCategory(m_category == category ? ChatHistoryCategory::all : category);
    });
    m_categories.emplace_back(category, button);
    buttons->addWidget(button);
  }
  m_dateButton = new LinkButton(chatHistoryDateLabel(std::nullopt), 15, true, filters);
  connect(m_dateButton, &QAbstractButton::clicked, this, [this] {
    // A picker may run an event loop, as pickDay does, so the pointer is tested before `this` is
    // used again.
    QPointer<ChatHistoryDialog> self(this);
    const std::optional<QDate> day = m_pickDate(this, m_date.value_or(QDate::currentDate()));
    if (self && day) setDate(*day);
  });
  buttons->addWidget(m_dateButton);
  buttons->addStretch();
  m_all = new LinkButton(QStringLiteral("全部"), 13, false, filters);
  connect(m_all, &QAbstractButton::clicked, this, [this] { clearFilters(); });
  buttons->addWidget(m_all);
  filterColumn->addLayout(buttons);
  column->addWidget(filters);

  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette linePalette = line->palette();
  linePalette.setColor(QPalette::Window, QColor::fromRgba(DSColors::of(palette()).rowSeparator()));
  line->setPalette(linePalette);
  column->addWidget(line);

  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setFocusPolicy(Qt::NoFocus);  // the rows take the focus; the area follows it
  // Gives the list the width of the viewport. The rows ignore their own preferred width and work
  // out their height from the one they get.
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(m_scroll, 1);

  rebuildFilters();
  rebuildBody();
  m_field->setFocus(Qt::OtherFocusReason);
  // A Task starts running as soon as it is called, so this waits for the event loop in order not
  // to call the callback from within the constructor. With `this` as context, the timer is dropped
  // if the panel is destroyed first.
  QTimer::singleShot(0, this, [this] { search(true); });
}

// Null for `all`, which has no button in m_categories.
QAbstractButton* ChatHistoryDialog::categoryButton(ChatHistoryCategory category) const {
  for (const auto& [member, button] : m_categories) {
    if (member == category) return button;
  }
  return nullptr;
}
QAbstractButton* ChatHistoryDialog::dateButton() const { return m_dateButton; }
QAbstractButton* ChatHistoryDialog::allButton() const { return m_all; }
QAbstractButton* ChatHistoryDialog::clearButton() const { return m_clear; }

std::vector<QAbstractButton*> ChatHistoryDialog::rows() const {
  std::vector<QAbstractButton*> out;
  if (QWidget* list = m_scroll->widget()) {
    for (auto* child : list->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
      // The "load more" button is a direct child of the list as well, and the cast leaves it out.
      // HistoryRow has no Q_OBJECT, so qobject_cast could not tell the two apart.
      if (dynamic_cast<HistoryRow*>(child)) out.push_back(child);
    }
  }
  return out;
}

// Chooses between the two texts of an empty list. The text is trimmed as in search(), so a field
// with only spaces counts as no filter.
bool ChatHistoryDialog::filtered() const {
  return !m_field->text().trimmed().isEmpty() || m_category != ChatHistoryCategory::all ||
         m_date.has_value();
}

void ChatHistoryDialog::setCategory(ChatHistoryCategory category) {
  m_category = category;
  rebuildFilters();
  search(true);
}

// nullopt lifts the limit to one day.
void ChatHistoryDialog::setDate(std::optional<QDate> day) {
  m_date = day;
  rebuildFilters();
  search(true);
}

// Resets the category and the day but leaves the text in the field, so the new search still uses
// it. Both are reset before the single search, which spares one for each.
void ChatHistoryDialog::clearFilters() {
  m_category = ChatHistoryCategory::all;
  m_date.reset();
  rebuildFilters();
  search(true);
}

void ChatHistoryDialog::rebuildFilters() {
  for (const auto& [member, button] : m_categories) button->setChecked(m_category == member);
  // The cast relies on the constructor having made this button as a LinkButton; the member is
  // declared as QPushButton because the class is local to this source.
  static_cast<LinkButton*>(m_dateButton)->setLabel(chatHistoryDateLabel(m_date));
  m_dateButton->setChecked(m_date.has_value());
  m_all->setVisible(m_category != ChatHistoryCategory::all || m_date.has_value());
}

// With `reset` it starts over and supersedes any running search; without, it appends the next page
// and does nothing while a search runs. If typing starts searches 4 and 5 and 4 answers last, its
// number no longer equals m_generation and its page is dropped.
QCoro::Task<> ChatHistoryDialog::search(bool reset) {
  if (!m_actions.chatHistory || (!reset && m_loading)) co_return;
  QPointer<ChatHistoryDialog> self(this);
  const quint64 g = ++m_generation;
  m_loading = true;
  if (reset) {
    // Cleared before the wait, so the old results give way to the ring at once and the next query
    // carries no cursor.
    m_results.clear();
    m_hasMore = false;
  }
  rebuildBody();
  ChatHistorySearch query;
  query.query = m_field->text().trimmed();
  query.category = chatHistoryCategoryValue(m_category);
  if (m_date) {
    const auto [from, until] = localDayBounds(*m_date);
    query.from = from.toMSecsSinceEpoch();
    query.until = until.toMSecsSinceEpoch();
  }
  // The cursor names the last row held, by time and id, and the next page continues from there.
  if (!reset && !m_results.empty()) {
    const MessageSummary& last = *m_results.back();
    // floor rounds down for times before 1970 too: -1.5 ms becomes -2, where duration_cast would
    // give -1.
    const qint64 sentAt =
        std::chrono::floor<std::chrono::milliseconds>(last.sentAt.time_since_epoch()).count();
    query.before = ChatHistoryCursor{sentAt, last.msgId};
  }
  SharedList<MessageSummary> page;
  try {
    // `query` lives in the coroutine frame, so the reference passed here stays valid during the
    // wait.
    page = co_await m_actions.chatHistory(m_convId, query);
  } catch (const std::exception&) {
    // A failed search counts as an empty page: rows already loaded stay, and no further page is
    // offered.
    page = makeList<MessageSummary>();
  }
  // Must come before any use of a member, and `self` must be tested first because m_generation is
  // itself a member. A superseded search also leaves m_loading alone, so the ring stays until the
  // latest one answers.
  if (!self || m_generation != g) co_return;
  const size_t count = page ? page->size() : 0;
  if (page) m_results.insert(m_results.end(), page->begin(), page->end());
  // Only a full page suggests that more follows: 100 rows offer the button, 37 end the list. When
  // exactly 100 exist, the next page comes back empty and the button goes. The callback's page
  // size must therefore match kPageSize.
  m_hasMore = count == size_t(kPageSize);
  m_loading = false;
  rebuildBody();
}

// `message` is held by value because rebuildBody() deletes the clicked row, along with the
// connection that also held it. While m_locatingId is set, further clicks are ignored.
QCoro::Task<> ChatHistoryDialog::locate(Shared<MessageSummary> message) {
  if (!m_actions.locateMessage || m_locatingId) co_return;
  QPointer<ChatHistoryDialog> self(this);
  m_locatingId = message->msgId;
  rebuildBody();
  // No value means the jump succeeded; a text is the reason it did not. An exception is turned
  // into such a text, so both kinds of failure reach the banner.
  std::optional<QString> answer;
  try {
    answer = co_await m_actions.locateMessage(m_convId, message->msgId);
  } catch (const std::exception& error) {
    answer = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  m_locatingId.reset();
  rebuildBody();
  if (!answer) {
    // Kept as the last step, since the owner may dispose of the panel in response. On failure the
    // panel stays open with its results.
    if (m_onClose) m_onClose();
  } else if (m_actions.showBanner) {
    m_actions.showBanner(*answer);
  }
}

// Replaces the whole list according to the state: no callback, nothing found, first page loading,
// or rows with a footer. The scroll position is read first, because the new list starts at the
// top.
void ChatHistoryDialog::rebuildBody() {
  const int scrolled = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
  // The button belongs to the list that is deleted below, so the pointer is cleared now and set
  // again only if a new one is made.
  m_more = nullptr;
  m_placeholder.reset();
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto placeholder = [&](const QString& text) {
    m_placeholder = text;
    QLabel* label = textLabel(text, 12, inheritedText(0.45), list);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(48);
    column->addWidget(label);
    column->addStretch();
  };
  if (!m_actions.chatHistory) {
    placeholder(QStringLiteral("聊天记录检索还没接上"));
  } else if (m_results.empty()) {
    if (m_loading) {
      column->addStretch();
      column->addWidget(new ProgressRing(22, 2, list), 0, Qt::AlignCenter);
      column->addStretch();
    } else {
      placeholder(filtered() ? QStringLiteral("没有找到相关记录") : QStringLiteral("暂无聊天记录"));
    }
  } else {
    for (const Shared<MessageSummary>& message : m_results) {
      QString sender = message->senderName;
      // The name stored with the message comes first; the lookup is used only when that is empty.
      if (sender.isEmpty() && m_actions.displayNameOfUser) {
        sender = m_actions.displayNameOfUser(message->senderUserId);
      }
      // An unset m_locatingId equals no id, so no row shows the ring then.
      auto* row = new HistoryRow(*message, sender, m_locatingId == message->msgId,
                                 static_cast<bool>(m_actions.locateMessage), list);
      // The lambda keeps its own hold on the message, independent of m_results. The returned Task
      // is dropped, and the coroutine carries on without it.
      connect(row, &QAbstractButton::clicked, this, [this, message] { locate(message); });
      column->addWidget(row);
    }
    // Rows together with loading can only mean a next page, as a reset empties m_results first.
    // The ring takes the button's place, so it can't be clicked twice.
    if (m_loading) {
      auto* ring = new ProgressRing(20, 2, list);
      column->addSpacing(20);
      column->addWidget(ring, 0, Qt::AlignHCenter);
      column->addSpacing(20);
    } else if (m_hasMore) {
      column->addSpacing(16);
      auto* more = new LinkButton(QStringLiteral("加载更多"), 15, false, list);
      connect(more, &QAbstractButton::clicked, this, [this] { search(false); });
      m_more = more;
      column->addWidget(more, 0, Qt::AlignHCenter);
      column->addSpacing(16);
    } else {
      column->addSpacing(12);
    }
    column->addStretch();
  }
  m_scroll->setWidget(list);  // deletes the previous list
  // setValue() limits the old position to the range of the new list.
  if (m_scroll->verticalScrollBar()) m_scroll->verticalScrollBar()->setValue(scrolled);
}

void showChatHistoryDialog(QWidget* parent, ChatHistoryActions actions, const QString& convId,
                           const QString& displayName) {
  // Window-modal and without a loop of its own: the window keeps running while it is open.
  auto* dialog = new QDialog(parent);
  // open() returns at once and no caller keeps the pointer, so the dialog has to delete itself
  // when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("与“") + displayName + QStringLiteral("”的聊天记录"));
  const QSize window = parent ? parent->window()->size() : QSize(800, 800);
  // Width and height are chosen separately: over a window of 1000 by 650 the dialog is 560 by 610,
  // the height being the window's less 40. Without a parent the assumed 800 by 800 gives 560 by
  // 660.
  dialog->resize(window.width() >= 600 ? 560 : window.width() - 40,
                 window.height() >= 700 ? 660 : window.height() - 40);
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window,
                   QColor::fromRgba(DSColors::of(dialog->palette()).chatBackground()));
  dialog->setPalette(palette);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  // The callback holds the frame weakly. accept() closes it, and WA_DeleteOnClose then deletes it
  // together with the panel inside.
  const QPointer<QDialog> frame(dialog);
  layout->addWidget(new ChatHistoryDialog(
      std::move(actions), convId, displayName,
      [frame] {
        if (frame) frame->accept();
      },
      {}, dialog));
  dialog->open();
}

}  // namespace norvalet::ui
