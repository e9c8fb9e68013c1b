/*
 * Shows a contact's safety number and lets the user confirm it. load() fetches the number and
 * run() carries out a confirmation; both are coroutines that change the shared state (loading,
 * running label, error, number) and then call rebuild(), which draws the whole body anew from it.
 * A confirmation that succeeds leads back to load(), so the status shown comes from a fresh
 * answer. As the view may be destroyed while either one waits, they check a QPointer before
 * touching members again.
 */
#include "ui/contacts/safety_number_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "ui/contacts/contact_controls.h"
#include "ui/design/accessible_role.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kChanged = 0xFFD03A3A;
constexpr QRgb kVerified = 0xFF07C160;
constexpr int kGroupsPerRow = 3;

const QString kNoNumber =
    QStringLiteral("算不出这个联系人的安全码，可能是还没拉到对方的身份公钥。");
const QString kBusyLabel = QStringLiteral("正在提交…");

// The groups painted in rows on a tinted panel; a screen reader reads the panel once, as one text.
class DigitsPanel : public QWidget {
 public:
  DigitsPanel(std::vector<QStringList> rows, QWidget* parent)
      : QWidget(parent), m_rows(std::move(rows)) {
    setAccessibleRole(this, QAccessible::StaticText);
    QStringList groups;
    for (const QStringList& row : m_rows) groups += row;
    // Joined with single blanks into one accessible name, since the painted digits are no widgets
    // a screen reader could find.
    setAccessibleName(QStringLiteral("安全码 ") + groups.join(QLatin1Char(' ')));
    setFont(monospaceFont(20));
    // Twelve groups make four rows, so the panel is 4 * 34 + 2 * 14 = 164 px high.
    setFixedHeight(int(m_rows.size()) * kRowHeight + 2 * kPadding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRoundedBox(painter, rect(), 8, withOpacity(palette().color(QPalette::WindowText), 0.05));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    for (size_t i = 0; i < m_rows.size(); ++i) {
      const QRect line(0, kPadding + int(i) * kRowHeight, width(), kRowHeight);
      painter.drawText(line, Qt::AlignCenter, m_rows[i].join(QStringLiteral("  ")));
    }
  }

 private:
  static constexpr int kRowHeight = 34;
  static constexpr int kPadding = 14;
  std::vector<QStringList> m_rows;
};

}  // namespace

// Splits at any run of blanks, line breaks included. Seven groups give rows of 3, 3 and 1; a text
// of blanks gives no rows.
std::vector<QStringList> safetyNumberRows(const QString& number) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList groups = number.split(blanks, Qt::SkipEmptyParts);
  std::vector<QStringList> rows;
  for (qsizetype i = 0; i < groups.size(); i += kGroupsPerRow) {
    rows.push_back(groups.mid(i, kGroupsPerRow));
  }
  return rows;
}

SafetyNumberView::SafetyNumberView(SafetyNumberActions actions, QString name, QString userId,
                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_name(std::move(name)),
      m_userId(std::move(userId)),
      m_onClose(std::move(onClose)),
      m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(24, 22, 24, 18);
  rebuild();
  // The first load waits for the first frame, as the spinner is what that frame shows.
  QTimer::singleShot(0, this, [this] { load(); });
}

void SafetyNumberView::showDialog(QWidget* parent, SafetyNumberActions actions, const QString& name,
                                  const QString& userId) {
  // Window-modal and without a loop of its own: the window keeps running while it is open.
  auto frame = std::make_shared<QPointer<ContactDialog>>();
  auto* view = new SafetyNumberView(std::move(actions), name, userId, [frame] {
    if (*frame) (*frame)->reject();
  });
  auto* dialog = new ContactDialog(QStringLiteral("与") + name + QStringLiteral("的安全码"), kWidth,
                                   view, parent);
  *frame = dialog;
  // No caller keeps a pointer to the dialog, so it has to delete itself.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFixedHeight(kHeight);
  dialog->open();
}

QCoro::Task<> SafetyNumberView::load() {
  QPointer<SafetyNumberView> self(this);
  // Numbers the loads so that only the newest may write its result. If load 1 still waits when
  // load 2 starts, m_loads is 2 and the late answer of load 1 is dropped in settle().
  const quint64 mine = ++m_loads;
  const auto settle = [&](std::optional<SafetyNumber> number, std::optional<QString> error) {
    // self comes first in the test, because m_loads can't be read once the view is gone.
    if (!self || m_loads != mine) return;
    m_loading = false;
    m_number = std::move(number);
    m_error = std::move(error);
    rebuild();
  };
  if (!m_actions.safetyNumber) {
    settle(std::nullopt, kCoreNotUp);
    co_return;
  }
  // On the first load the spinner is already up, so the body isn't built a second time.
  if (!m_loading) {
    m_loading = true;
    rebuild();
  }
  std::optional<SafetyNumber> number;
  try {
    number = co_await m_actions.safetyNumber(m_userId);
  } catch (const std::exception&) {
    // An exception and an empty answer are shown alike, as the text of kNoNumber.
    number.reset();
  }
  if (!self) co_return;
  if (number) {
    settle(std::move(number), std::nullopt);
  } else {
    settle(std::nullopt, kNoNumber);
  }
}

// Runs one action at a time; a second click while one is pending does nothing. The label and the
// action are taken by value, since rebuild() discards the button whose callback holds them while
// this coroutine still needs them.
QCoro::Task<> SafetyNumberView::run(
    QString label, std::function<QCoro::Task<std::optional<QString>>(const QString&)> action) {
  if (m_running) co_return;
  QPointer<SafetyNumberView> self(this);
  // The label also tells rebuild() which button has to show the busy text.
  m_running = label;
  m_error.reset();
  rebuild();
  const std::optional<QString> answer = co_await answerOf(action(m_userId));
  if (!self) co_return;
  m_running.reset();
  // A text is a failure: it is shown while m_number stays, so the digits remain on screen.
  if (answer) {
    m_error = answer;
    rebuild();
  } else {
    load();
  }
}

// Needs m_number to be set, which rebuild() checks before the call. A changed identity wins over
// verified, so a number with both flags is shown as changed.
QWidget* SafetyNumberView::statusLine() {
  AppIcon icon = AppIcon::shield;
  QString text = QStringLiteral("尚未核对");
  QColor color = withOpacity(palette().color(QPalette::WindowText), 0.6);
  if (m_number->identityChanged) {
    icon = AppIcon::shieldAlert;
    text = QStringLiteral("安全码已变更");
    color = QColor::fromRgba(kChanged);
  } else if (m_number->verified) {
    icon = AppIcon::shieldCheck;
    text = QStringLiteral("已核对");
    color = QColor::fromRgba(kVerified);
  }
  auto* line = new QWidget(m_body);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new AppIconView(icon, AppIconVariant::outline, 15, color, line));
  QLabel* label = contactLabel(text, 12, line);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  row->addWidget(label);
  row->addStretch();
  return line;
}

QWidget* SafetyNumberView::howTo() {
  auto* block = new QWidget(m_body);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(contactLabel(QStringLiteral("怎么核对"), 13, block, 1, true));
  column->addWidget(contactLabel(
      QStringLiteral("当面，或者换一条你确信没被人动过手脚的渠道（比如听得出声音的电话），让对方在"
                     "他的设备上打开同一个界面，把数字念一遍。两边显示的必须一模一样。"),
      12, block, 0.6));
  QLabel* warning =
      contactLabel(QStringLiteral("数字对不上就不要继续——那说明中间有人。"), 12, block);
  QPalette palette = warning->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(kChanged));
  warning->setPalette(palette);
  column->addWidget(warning);
  return block;
}

// Replaces the whole body. It can run from a click on a button inside the old body, so that body
// is hidden now and deleted later, from the event loop.
void SafetyNumberView::rebuild() {
  if (m_body) {
    m_layout->removeWidget(m_body);
    m_body->deleteLater();
    m_body->hide();
  }
  // Pointed into the old body. It stays null when the new body has no primary button, as during
  // loading.
  m_primary = nullptr;
  m_body = new QWidget(this);
  auto* column = new QVBoxLayout(m_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  m_layout->addWidget(m_body);
  m_body->show();
  if (m_loading) {
    column->addStretch();
    column->addWidget(new ProgressRing(28, 3, m_body), 0, Qt::AlignCenter);
    column->addStretch();
    return;
  }
  column->addWidget(contactLabel(QStringLiteral("与") + m_name + QStringLiteral("的安全码"), 16,
                                 m_body, 1, true));
  if (m_number) column->addWidget(statusLine());

  auto* scroll = new QScrollArea(m_body);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  auto* content = new QVBoxLayout(inner);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(12);
  if (m_number) {
    if (m_number->identityChanged) {
      QLabel* notice = contactLabel(
          QStringLiteral("上次核对之后，对方的身份密钥换过一次。可能只是他换了新手机或重装了应用；"
                         "也可能是有人顶替了这个会话，正在冒充他收发消息。在当面重新核对清楚之前，"
                         "不要在这里发送敏感内容。"),
          12, inner);
      QPalette palette = notice->palette();
      palette.setColor(QPalette::WindowText, QColor::fromRgba(kChanged));
      notice->setPalette(palette);
      notice->setMargin(10);
      // Without it the widget wouldn't paint the tinted Window colour set below.
      notice->setAutoFillBackground(true);
      palette.setColor(QPalette::Window, withOpacity(QColor::fromRgba(kChanged), 0.08));
      notice->setPalette(palette);
      content->addWidget(notice);
    }
    content->addWidget(new DigitsPanel(safetyNumberRows(m_number->number), inner));
    // Created as a child of m_body; adding it to this layout moves it under the scrolled widget.
    content->addWidget(howTo());
  }
  QLabel* error = errorLine(inner);
  // Outside the check for a number, so it serves a failed load, with no digits above it, as well
  // as a failed confirmation below the digits.
  showErrorLine(error, m_error);
  content->addWidget(error);
  content->addStretch();
  scroll->setWidget(inner);
  column->addWidget(scroll, 1);

  const auto primary =
      [&](const QString& label,
          std::function<QCoro::Task<std::optional<QString>>(const QString&)> action) {
        m_primary = new PrimaryButton(
            label, [this, label, action] { run(label, action); }, m_body);
        if (m_running) m_primary->setLabel(m_running == label ? kBusyLabel : label);
        column->addWidget(m_primary);
      };
  // At most one primary button is shown. With a changed identity only the acknowledgement is
  // offered: if that action is missing, there is no button, and the one for marking the contact
  // verified doesn't take its place.
  if (m_number && m_number->identityChanged) {
    if (m_actions.ackIdentityChange) {
      primary(QStringLiteral("我知道了，已重新核对"), m_actions.ackIdentityChange);
    }
  } else if (m_number && !m_number->verified && m_actions.markContactVerified) {
    primary(QStringLiteral("我已当面核对"), m_actions.markContactVerified);
  }
  column->addWidget(new DialogTextButton(
      QStringLiteral("关闭"),
      [this] {
        if (m_onClose) m_onClose();
      },
      m_body));
}

}  // namespace norvalet::ui
