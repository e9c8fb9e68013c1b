/*
 * Shows one of three pages in a stack: the registration form, the page for preserved local data,
 * or a device-link page created on demand. Handlers change a few members (busy flags, error text,
 * the link page pointer) and then call rebuild, which derives from them and the AppState what is
 * visible and enabled. The register and clear requests are coroutines whose optional text answer
 * becomes the error line, no value meaning nothing to show. Each checks that its view still exists
 * before touching it after the wait.
 */
#include "ui/onboarding/onboarding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/contacts/contacts_screens.h"
#include "ui/contacts/link_device_view.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/font_scale.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

constexpr int kColumnWidth = 420;
// Caps both the filter and the input field. The pattern in usernameLooksValid and the field's
// placeholder spell out the same 32, so a change here has to be made there too.
constexpr int kUsernameMax = 32;
constexpr QRgb kError = 0xFFFA453D;

const QString kSubmitLabel = QStringLiteral("注册并登录");
const QString kNote = QStringLiteral(
    "注册会在本机生成一套密钥，只存在本机（由系统密钥环保护；没有密钥环时存放在只有你能读取的文件"
    "里）。服务器只拿到公钥——它没有任何解密能力。");

// Compares against ASCII ranges, so letters of other scripts and both halves of a surrogate pair
// are refused. The set has to match the character class in usernameLooksValid.
bool allowedUsernameChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
         u == '_' || u == '-';
}

// Plain text format keeps markup in a string from being interpreted, which matters because error
// labels show text answered by actions or taken from exceptions.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* errorText(QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft) {
  auto* label = plainLabel(QString(), parent);
  label->setAlignment(alignment);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(kError));
  label->setPalette(palette);
  label->hide();
  return label;
}

// Visibility follows whether there is a value, not whether the text is empty: an empty string
// still shows the label and takes up its row.
void showError(QLabel* label, const std::optional<QString>& text) {
  label->setText(text.value_or(QString()));
  label->setVisible(text.has_value());
}

// A column of the given width, centred and scrollable, on the chat background.
QWidget* centredColumn(QWidget* owner, QWidget* column) {
  column->setFixedWidth(kColumnWidth);
  auto* page = new QWidget(owner);
  auto* centring = new QHBoxLayout;
  centring->addStretch();
  centring->addWidget(column);
  centring->addStretch();
  auto* outer = new QVBoxLayout(page);
  outer->addStretch();
  outer->addLayout(centring);
  outer->addStretch();
  auto* scroll = new QScrollArea(owner);
  // The page grows to fill the viewport, which gives the stretches room to centre the column; when
  // the content is taller than the viewport, the area scrolls instead.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(page);
  return scroll;
}

// An action's answer; a failure it throws is shown like any answered text.
QCoro::Task<std::optional<QString>> answerOf(ReportAnswer task) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
}

}  // namespace

// Keeps the allowed characters in order and stops at 32 of them; dropped ones do not count towards
// the limit. "a b!c" gives "abc", and 40 letters give the first 32.
QString filterUsername(const QString& text) {
  QString kept;
  for (QChar c : text) {
    if (kept.size() == kUsernameMax) break;
    if (allowedUsernameChar(c)) kept.append(c);
  }
  return kept;
}

// Checks the length as well as the characters: "a" fails, "a_" passes. Surrounding spaces fail the
// match, so the caller trims first. The pattern is static and so built only once.
bool usernameLooksValid(const QString& trimmedUsername) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{2,32}$"));
  return pattern.match(trimmedUsername).hasMatch();
}

PreservedLoginView::PreservedLoginView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* title = plainLabel(QStringLiteral("扫码登入"), this);
  title->setAlignment(Qt::AlignCenter);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont = scaledFont(titleFont, 1.3);
  title->setFont(titleFont);
  auto* explanation =
      plainLabel(QStringLiteral("用已登录的设备扫描二维码，继续使用本机保留的聊天记录"), this);
  explanation->setAlignment(Qt::AlignCenter);
  m_error = errorText(this, Qt::AlignCenter);
  m_clearLink = new QPushButton(QStringLiteral("清除本机记录"), this);
  m_clearLink->setFlat(true);
  m_clearLink->setAccessibleName(QStringLiteral("清除本机记录"));
  connect(m_clearLink, &QPushButton::clicked, this, [this] { confirmClear(); });
  layout->addWidget(title);
  layout->addWidget(explanation);
  layout->addWidget(m_error);
  layout->addWidget(m_clearLink, 0, Qt::AlignHCenter);
  rebuild();
}

// Registers no change callback here; OnboardingView::rebuild calls this whenever it runs, and that
// keeps the link in step with the state. With no state or no clear action the link stays disabled.
void PreservedLoginView::rebuild() {
  AppState* state = AppStateScope::maybeRead(this);
  const bool available = state && state->actions().clearLocalData;
  m_clearLink->setEnabled(available && !m_clearing);
  m_clearLink->setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
  showError(m_error, m_errorText);
}

void PreservedLoginView::confirmClear() {
  AppState* state = AppStateScope::maybeRead(this);
  if (!state || !state->actions().clearLocalData || m_clearing) return;
  // An m_confirm hook, when set, replaces the message box and its result decides alone.
  const bool yes = m_confirm ? m_confirm(this) : [this] {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("清除本机记录"),
                    QStringLiteral("将永久删除本机保留的聊天记录，确定继续？"), QMessageBox::NoButton,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPushButton* clear = box.addButton(QStringLiteral("清除本机记录"), QMessageBox::AcceptRole);
    box.exec();
    // Only a click on the clear button counts as yes; dismissing the box any other way leaves the
    // data alone.
    return box.clickedButton() == clear;
  }();
  if (!yes) return;
  runClear();
}

QCoro::Task<> PreservedLoginView::runClear() {
  QPointer<PreservedLoginView> self(this);
  AppState* state = AppStateScope::maybeRead(this);
  // Looked up again rather than passed in, since the confirmation box ran its own event loop after
  // confirmClear made the same check.
  if (!state || !state->actions().clearLocalData) co_return;
  // Set before rebuild, so the link is disabled while the request runs and confirmClear turns away
  // a second start.
  m_clearing = true;
  m_errorText.reset();
  rebuild();
  const std::optional<QString> answer = co_await answerOf(state->actions().clearLocalData());
  // The view may be destroyed during the wait; members can be used only once this check has
  // passed.
  if (!self) co_return;
  m_clearing = false;
  m_errorText = answer;
  rebuild();
}

OnboardingView::OnboardingView(QWidget* parent) : QWidget(parent) {
  m_pages = new QStackedLayout(this);

  // Created without a parent; the layouts inside centredColumn hand it to the scrolled page, which
  // then owns it.
  auto* column = new QWidget;
  auto* form = new QVBoxLayout(column);
  form->setSpacing(8);
  form->addWidget(new AppIconView(AppIcon::lockShield, AppIconVariant::filled, 48,
                                  QColor::fromRgba(kAccentColor), column),
                  0, Qt::AlignHCenter);
  auto* product = plainLabel(QStringLiteral("Norvalet"), column);
  product->setAlignment(Qt::AlignCenter);
  QFont productFont = scaledFont(product->font(), 1.8);
  productFont.setBold(true);
  product->setFont(productFont);
  form->addWidget(product);
  auto* slogan = plainLabel(QStringLiteral("端到端加密，服务器读不到你的消息"), column);
  slogan->setAlignment(Qt::AlignCenter);
  slogan->setEnabled(false);
  form->addWidget(slogan);

  form->addWidget(plainLabel(QStringLiteral("用户名"), column));
  m_username = new QLineEdit(column);
  m_username->setPlaceholderText(QStringLiteral("2–32 位字母、数字、下划线或短横线"));
  m_username->setAccessibleName(QStringLiteral("用户名"));
  m_username->setMaxLength(kUsernameMax);
  form->addWidget(m_username);
  m_usernameHint = errorText(column);
  // The hint's text is fixed here; rebuild only switches its visibility.
  m_usernameHint->setText(QStringLiteral("用户名至少 2 位"));
  form->addWidget(m_usernameHint);

  form->addWidget(plainLabel(QStringLiteral("邀请码"), column));
  m_invite = new QLineEdit(column);
  m_invite->setPlaceholderText(QStringLiteral("XXXXX-XXXXX-XXXXX-XXXXX"));
  m_invite->setAccessibleName(QStringLiteral("邀请码"));
  QFont mono = m_invite->font();
  mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"),
                    QStringLiteral("Menlo"), QStringLiteral("monospace")});
  mono.setStyleHint(QFont::Monospace);
  m_invite->setFont(mono);
  form->addWidget(m_invite);
  m_error = errorText(column);
  form->addWidget(m_error);

  m_submit = new QPushButton(kSubmitLabel, column);
  // Rebuild empties the button's text while busy, so the accessible name is what still identifies
  // the button then.
  m_submit->setAccessibleName(kSubmitLabel);
  m_submit->setMinimumHeight(36);
  m_spinner = new QProgressBar(m_submit);
  // A range of 0 to 0 makes the bar an indeterminate busy indicator, as the request reports no
  // progress.
  m_spinner->setRange(0, 0);
  m_spinner->setTextVisible(false);
  m_spinner->setFixedSize(18, 18);
  m_spinner->setAccessibleName(QStringLiteral("正在注册"));
  m_spinner->hide();
  auto* spinnerLayout = new QHBoxLayout(m_submit);
  spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
  form->addWidget(m_submit);

  m_note = plainLabel(kNote, column);
  m_note->setAlignment(Qt::AlignCenter);
  m_note->setEnabled(false);
  form->addWidget(m_note);

  // Linking this computer to an account that another device has signed in.
  m_linkEntry = new QPushButton(QStringLiteral("已有账号？用已登录的设备扫码登录"), column);
  m_linkEntry->setFlat(true);
  m_linkEntry->setCursor(Qt::PointingHandCursor);
  m_linkEntry->setAccessibleName(QStringLiteral("用已登录的设备扫码登录"));
  m_linkEntry->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; }")
                                 .arg(QColor::fromRgba(kAccentColor).name()));
  form->addWidget(m_linkEntry, 0, Qt::AlignHCenter);
  connect(m_linkEntry, &QPushButton::clicked, this, [this] { openLink(); });

  m_form = centredColumn(this, column);
  m_preserved = new PreservedLoginView;
  // The order fixes the indices rebuild relies on: 0 is the form, 1 the preserved-data page. A
  // link page is added after them and removed again without shifting either.
  m_pages->addWidget(m_form);
  m_pages->addWidget(centredColumn(this, m_preserved));

  // textEdited fires for the user's edits but not for setText, so the correction made in
  // onUsernameEdited does not call it again. textChanged fires for both, so rebuild sees the
  // corrected text as well.
  connect(m_username, &QLineEdit::textEdited, this,
          [this](const QString& text) { onUsernameEdited(text); });
  connect(m_username, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(m_invite, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(m_username, &QLineEdit::returnPressed, this, [this] { m_invite->setFocus(); });
  connect(m_invite, &QLineEdit::returnPressed, this, [this] { submit(); });
  connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
  rebuild();
}

AppState* OnboardingView::state() {
  // The preserved-data flag and the action slots have no aspect of their own.
  return AppStateScope::maybeOf(this, [this] { rebuild(); }, AppAspect::all);
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs before the focus step because it picks the current page, which showsForm then tests.
  rebuild();
  if (showsForm()) m_username->setFocus();
}

bool OnboardingView::showsForm() const { return m_pages->currentWidget() == m_form; }

// m_busy is part of the test because Enter in the invite field reaches submit without going
// through the button, so a disabled button alone would not stop a second request.
bool OnboardingView::canSubmit() const {
  return usernameLooksValid(trimmedUsername()) && !trimmedInvite().isEmpty() && !m_busy;
}

void OnboardingView::onUsernameEdited(const QString& text) {
  const QString kept = filterUsername(text);
  if (kept == text) return;
  // Keep the cursor where it was, less the characters dropped before it.
  const int dropped = static_cast<int>(filterUsername(text.left(m_username->cursorPosition())).size());
  m_username->setText(kept);
  m_username->setCursorPosition(dropped);
}

void OnboardingView::openLink() {
  AppState* appState = state();
  // Refused during a registration, while a link page is already open, or when the state offers no
  // link action.
  if (m_busy || m_link || !appState || !appState->actions().beginDeviceLink) return;
  m_link = new LinkDeviceView(deviceLinkActions(*appState), QStringLiteral("用已登录的设备扫码"),
                              QStringLiteral("在手机或 Mac 上打开 Norvalet，用「扫一扫」对准下面的码。"),
                              [this] { closeLink(); });
  // The view scrolls and centres its own column.
  m_linkPage = m_link;
  m_pages->addWidget(m_linkPage);
  rebuild();
}

void OnboardingView::closeLink() {
  if (!m_linkPage) return;
  // The leave comes from inside the view: it goes once that call is over.
  QWidget* page = m_linkPage;
  // Both pointers are cleared before rebuild, which would otherwise select the page being removed;
  // a repeated call then ends at the check above. Removing a widget from the layout does not
  // delete it, hence the separate deleteLater.
  m_linkPage = nullptr;
  m_link = nullptr;
  m_pages->removeWidget(page);
  page->deleteLater();
  rebuild();
}

// Recomputes the whole view from the current state and members, so it can be called after any
// change and in any order. Code that changes m_busy, m_errorText or m_linkPage must call it for
// the change to show.
void OnboardingView::rebuild() {
  AppState* appState = state();
  const bool preserved = appState && appState->hasPreservedData();
  // An open link page wins over the preserved flag, so a state change arriving during linking does
  // not switch pages under the user.
  if (m_linkPage) {
    m_pages->setCurrentWidget(m_linkPage);
  } else {
    m_pages->setCurrentIndex(preserved ? 1 : 0);
  }
  m_linkEntry->setVisible(appState && appState->actions().beginDeviceLink);
  m_preserved->rebuild();
  const QString username = trimmedUsername();
  // An empty field shows no hint: "" hides it, "a" shows it, "ab" hides it again.
  m_usernameHint->setVisible(!username.isEmpty() && !usernameLooksValid(username));
  showError(m_error, m_errorText);
  m_username->setEnabled(!m_busy);
  m_invite->setEnabled(!m_busy);
  const bool enabled = appState && appState->actions().registerAccount && canSubmit();
  m_submit->setEnabled(enabled);
  m_submit->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  m_submit->setText(m_busy ? QString() : kSubmitLabel);
  m_spinner->setVisible(m_busy);
  const DSColors colors = DSColors::of(palette());
  m_submit->setStyleSheet(
      enabled ? QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                               "border-radius: 4px; }")
                    .arg(QColor::fromRgba(kAccentColor).name())
              : QStringLiteral("QPushButton { background: %1; border: none; border-radius: 4px; }")
                    .arg(QColor::fromRgba(colors.incomingBubble()).name()));
}

void OnboardingView::submit() {
  AppState* appState = state();
  if (!appState || !appState->actions().registerAccount || !canSubmit()) return;
  runRegister(trimmedInvite(), trimmedUsername());
}

// Invite and username are taken by value because submit passes temporaries; the copies in the
// coroutine frame outlive that call.
QCoro::Task<> OnboardingView::runRegister(QString invite, QString username) {
  QPointer<OnboardingView> self(this);
  AppState* appState = AppStateScope::maybeRead(this);
  // Read before rebuild disables the fields and focus is lost. If neither field had it, as after a
  // click on the button, the username field is the fallback.
  QWidget* focusedBefore = m_invite->hasFocus() ? static_cast<QWidget*>(m_invite) : m_username;
  m_busy = true;
  m_errorText.reset();
  rebuild();
  const std::optional<QString> answer =
      co_await answerOf(appState->actions().registerAccount(invite, username));
  if (!self) co_return;
  m_busy = false;
  m_errorText = answer;
  // Has to come before the focus step, since a field that is still disabled cannot take focus.
  rebuild();
  // The fields were disabled while the request ran, which took the focus away: it comes back to
  // the field the error names, else where it was, so the person can correct and resend.
  if (answer) {
    QWidget* field = focusedBefore;
    if (answer->contains(QStringLiteral("邀请码"))) field = m_invite;
    // Tested last, so an answer that names both fields puts the focus on the username.
    if (answer->contains(QStringLiteral("用户名"))) field = m_username;
    field->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace norvalet::ui
