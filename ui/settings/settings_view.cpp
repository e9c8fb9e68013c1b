/*
 * Builds the settings window's content: a fixed column of tab rows beside a scroll area that holds
 * the page of the selected tab. Each page is made by its own builder, which also registers a
 * refresher, a closure that writes current values into the widgets just built. Changes in the
 * preferences, the update port or the app state all arrive at one handler, which compares a string
 * key of the page's make-up: a different key builds the page anew, the same key just runs the
 * refreshers. Sign-out and history clearing are coroutines that share one error line and look
 * after each await whether the view still exists.
 */
#include "ui/settings/settings_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/contacts/account_devices.h"
#include "ui/design/accessible_role.h"
#include "ui/contacts/contacts_screens.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/session/settings/account_settings_controller.h"
#include "ui/settings/settings_controls.h"

namespace norvalet::ui {
namespace {

// Detail texts of the sign-out row. The account page's refresher picks this one while
// preserveHistoryOnLogout is on and the next one while it is off.
const QString kPreserveDetail =
    QStringLiteral("退出后本机将从账号中移除，重新使用需用已登录的设备扫码；本机的聊天记录会保留。");
const QString kClearDetail = QStringLiteral(
    "将清空本机聊天记录和草稿。收藏、朋友圈与对方那边的记录保留，重新使用需用已登录的设备扫码。");

// What a sidebar row needs to draw itself, plus the tab that a click on it selects.
struct TabEntry {
  SettingsTab tab;
  QString label;
  AppIcon icon;
};

// The order here is the order of the sidebar, and m_tabs is filled from it in the same order.
// selectTab() and focusCurrentTab() match button i with entry i, so both lists must keep the same
// length and order.
const std::vector<TabEntry>& tabEntries() {
  static const std::vector<TabEntry> entries = {
      {SettingsTab::account, QStringLiteral("账号与存储"), AppIcon::personCircle},
      {SettingsTab::general, QStringLiteral("通用"), AppIcon::list},
      {SettingsTab::about, QStringLiteral("关于 Norvalet"), AppIcon::infoCircle},
  };
  return entries;
}

// One row of the sidebar: the tab's outline icon and label; a button with a selected state.
class SidebarRow : public QAbstractButton {
 public:
  SidebarRow(const TabEntry& entry, QWidget* parent) : QAbstractButton(parent), m_icon(entry.icon) {
    setText(entry.label);
    setAccessibleName(entry.label);
    setFixedHeight(40);
    // The row paints itself completely, so the hover cursor and the focus ring in paintEvent() are
    // what mark it as something to press.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // One tab of three, read as a selected or unselected tab.
    setCheckable(true);
    setAccessibleTab(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In a row 160 wide and 40 high this gives a box from x 6 to 154 and y 2 to 38, so
    // neighbouring highlights don't touch.
    const QRectF box = QRectF(rect()).adjusted(6, 2, -6, -2);
    if (m_selected) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(textInk(this, 0.08));
      painter.drawRoundedRect(box, 6, 6);
    }
    // Drawn apart from the selection fill, since keyboard focus can stand on a row whose tab isn't
    // the one shown.
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(box, 6, 6);
    }
    const QColor ink = textInk(this, m_selected ? 1 : 0.65);
    // A missing glyph leaves the icon out and the label keeps its place, because the text box
    // starts at a fixed 40.
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, AppIconVariant::outline)) {
      // The icon stays 15 pixels at any text scale; in a row of height 40 its top is at (40 - 15)
      // / 2 = 12.5.
      paintAppIcon(painter, QRectF(16, (height() - 15) / 2.0, 15, 15), *glyph, ink);
    }
    painter.setPen(ink);
    QFont font = this->font();
    // Follows the text scale by hand: 15 * 1.2 gives 18 pixels. The lower bound of 1 is there
    // because Qt rejects a pixel size of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(15 * m_scale))));
    painter.setFont(font);
    // Leaves 160 - 40 - 8 = 112 pixels for the label in the sidebar; a label that grows past this
    // at a large scale ends in an ellipsis.
    const QRect textBox = rect().adjusted(40, 0, -8, 0);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
  }
  // A click on the shown tab keeps it shown: the view decides which tab is checked.
  void nextCheckState() override { setChecked(m_selected); }

 public:
  // Keeps the painted state and the checked state that assistive tools read in step. setChecked()
  // doesn't emit clicked, so calling this from selectTab() doesn't lead back into it.
  void setSelected(bool selected) {
    m_selected = selected;
    setChecked(selected);
    update();
  }
  // Written by rebuild() before it asks each row to repaint; the row itself doesn't watch the
  // preferences.
  double m_scale = 1;
  bool m_selected = false;

 private:
  AppIcon m_icon;
};

// "AppAppearance.dark" names the member "dark", the value the pickers write.
QString memberOf(const QString& qualified) {
  // Without a dot lastIndexOf() gives -1, so mid(0) returns the whole string unchanged.
  return qualified.mid(qualified.lastIndexOf(QLatin1Char('.')) + 1);
}

// Makes the empty page that each tab builder fills and hands its layout back through column. The
// builders close the layout with a stretch, which keeps short pages at the top of the scroll area.
QWidget* tabPage(QWidget* parent, QVBoxLayout** column) {
  auto* page = new QWidget(parent);
  *column = new QVBoxLayout(page);
  (*column)->setContentsMargins(16, 16, 16, 32);
  (*column)->setSpacing(44);
  return page;
}

// A line for error text that starts hidden, so it shows nothing until a refresher gives it a
// message and makes it visible.
QLabel* redLine(double scale, QWidget* parent) {
  QLabel* line = settingsText(QString(), 12, scale, 1, parent);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, QColor(0xE5, 0x48, 0x4D));
  line->setPalette(palette);
  line->setContentsMargins(16, 0, 16, 8);
  line->hide();
  return line;
}

}  // namespace

// Up to 8 characters pass unchanged; a longer id keeps its first 8 and gains an ellipsis, so
// "abcdefghij" becomes "abcdefgh…". The result is for display and can't stand in for the id.
QString shortSettingsId(const QString& id) {
  return id.size() <= 8 ? id : id.left(8) + QStringLiteral("…");
}

// The scale is shown with two decimals, so 1.1 reads as 1.10.
QString fontPreviewText(double scale) {
  return QStringLiteral("字体预览：你好，Norvalet。当前缩放 ") + QString::number(scale, 'f', 2) +
         QStringLiteral(" 倍。");
}

// A running or failed check takes precedence over the result of an earlier one. Only in the idle
// state does latestInfo() decide: no info means nothing is known yet, otherwise its available flag
// chooses between up to date and a new version.
QString updateRowDetail(const UpdatePort& update) {
  switch (update.checkStatus()) {
    case UpdateCheckStatus::checking:
      return QStringLiteral("正在检查…");
    case UpdateCheckStatus::error:
      return update.checkErrorMessage().value_or(QStringLiteral("检查更新失败"));
    case UpdateCheckStatus::idle:
      break;
  }
  const std::optional<RpcUpdateInfo>& info = update.latestInfo();
  if (!info) return QStringLiteral("点击检查是否有新版本");
  if (!info->available) return QStringLiteral("当前已是最新版本");
  return QStringLiteral("发现新版本 ") + info->version.value_or(QString());
}

// m_state is read from m_options because options has been moved from by then. Members are
// initialised in the order the class declares them, so m_options has to be declared before
// m_state.
SettingsView::SettingsView(SettingsViewOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_state(m_options.state) {
  setObjectName(QStringLiteral("settings-view"));
  m_options.confirmations = m_options.confirmations.withDialogs();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* sidebar = new QWidget(this);
  sidebar->setFixedWidth(160);
  auto* tabs = new QVBoxLayout(sidebar);
  tabs->setContentsMargins(0, 12, 0, 12);
  tabs->setSpacing(2);
  for (const TabEntry& entry : tabEntries()) {
    auto* button = new SidebarRow(entry, sidebar);
    button->setSelected(entry.tab == m_tab);
    // The tab is captured by value, since the loop's entry reference is gone when the click
    // arrives.
    connect(button, &QAbstractButton::clicked, this, [this, tab = entry.tab] { selectTab(tab); });
    tabs->addWidget(button);
    // Only SidebarRow objects go into this list, which the static_casts in selectTab() and
    // rebuild() rely on.
    m_tabs.push_back(button);
  }
  tabs->addStretch();
  row->addWidget(sidebar);
  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("settings-body"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  // The body is scrolled by wheel and by its controls taking the focus, never focused itself.
  m_scroll->setFocusPolicy(Qt::NoFocus);
  // With resizable content and no horizontal bar, a page has to fit the viewport's width; anything
  // wider would be cut off.
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row->addWidget(m_scroll, 1);

  connect(m_options.preferences, &AppPreferences::changed, this, [this] { changed(); });
  connect(m_options.update, &UpdatePort::changed, this, [this] { changed(); });
  if (m_state) connect(m_state, &AppState::notified, this, [this] { changed(); });
  // Comes last because it needs the scroll area and the sidebar rows, and it records the first
  // structure key that changed() compares against.
  rebuild();
}

void SettingsView::selectTab(SettingsTab tab) {
  // Clicking the shown tab stops here, so its page keeps its widgets, focus and scroll position.
  if (m_tab == tab) return;
  m_tab = tab;
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    static_cast<SidebarRow*>(m_tabs[i])->setSelected(tabEntries()[i].tab == tab);
  }
  rebuild();
}

// Returns a copy, empty when there is no state or nobody is signed in. Callers ask again at each
// refresh instead of keeping an old answer.
std::optional<Identity> SettingsView::identity() const {
  if (m_state && m_state->identity()) return *m_state->identity();
  return std::nullopt;
}

// A port given in the options wins over the one of the app state. The result can be null, and its
// address is part of structure(), so a replaced port rebuilds the page.
AccountSettingsPort* SettingsView::accountPort() const {
  if (m_options.accountSettings) return m_options.accountSettings;
  return m_state ? m_state->accountSettings() : nullptr;
}

// Looks in the options first, then in the state's actions. An empty handler means clearing isn't
// available: the refresher then gives the button no press action and confirmClearAllHistory()
// returns at once.
ClearHistoryHandler SettingsView::clearAction() const {
  if (m_options.onClearHistory) return m_options.onClearHistory;
  if (m_state && m_state->actions().clearAllConversationHistory) {
    return m_state->actions().clearAllConversationHistory;
  }
  return {};
}

// The key of everything that decides which widgets a page has or at which scale they are made:
// tab, font step, user id, presence of a device loader and the account port. With font step 3, no
// identity, no loader and no port it ends in "/3/-/0/0". A value that a builder reads once and no
// refresher updates belongs in here, or the page keeps showing the old one.
QString SettingsView::structure() const {
  const bool devices = m_state && m_state->actions().loadDevices;
  return QStringLiteral("%1/%2/%3/%4/%5")
      .arg(static_cast<int>(m_tab))
      .arg(m_options.preferences->values().fontStep)
      .arg(identity() ? identity()->userId : QStringLiteral("-"))
      .arg(devices)
      .arg(reinterpret_cast<quintptr>(accountPort()));
}

// Refreshing in place is the usual path: it keeps the widgets, and with them focus, cursor and a
// drag in progress. Rebuilding is left to changes that the refreshers can't express.
void SettingsView::changed() {
  if (structure() != m_built) {
    rebuild();
  } else {
    refresh();
  }
}

// A refresher must not set off a rebuild, even through a widget's signal, because rebuild() clears
// this list while it is being walked.
void SettingsView::refresh() {
  for (const auto& refresher : m_refreshers) refresher();
}

namespace {

// A control of a tab page as the next build of the page makes it again: its kind and its name.
QString focusKeyOf(const QWidget* widget) {
  return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('/') +
         widget->accessibleName() + QLatin1Char('/') + widget->objectName();
}

}  // namespace

void SettingsView::focusCurrentTab(Qt::FocusReason reason) {
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    if (tabEntries()[i].tab == m_tab) m_tabs[i]->setFocus(reason);
  }
}

// Plain Escape closes the settings if a close handler exists; with a modifier, or without a
// handler, the key goes to the base class and on to the parent. Nothing of the view is touched
// after onClose(), since the handler may destroy it.
void SettingsView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_options.onClose) {
    event->accept();
    m_options.onClose();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsView::rebuild() {
  // A control that changes what the page is made of (the text-size slider, at each step of its
  // arrows) is made again with the page: the focus goes on to its new self, not to the next
  // control of the window.
  std::optional<QString> focusKey;
  // Read before the old page is taken out and hidden, as hiding it moves the focus away.
  const QWidget* focused = QApplication::focusWidget();
  // Only a control with a name of its own is found again: of two unnamed ones either would do.
  if (focused && m_scroll->widget() && m_scroll->widget()->isAncestorOf(focused) &&
      !(focused->accessibleName().isEmpty() && focused->objectName().isEmpty()))
    focusKey = focusKeyOf(focused);
  m_built = structure();
  // The refreshers hold raw pointers into the old page, so they must go before the new builder
  // registers its own.
  m_refreshers.clear();
  const double scale = m_options.preferences->textScale();
  for (QAbstractButton* button : m_tabs) static_cast<SidebarRow*>(button)->m_scale = scale;
  QWidget* page = nullptr;
  switch (m_tab) {
    case SettingsTab::account:
      page = accountTab(scale);
      break;
    case SettingsTab::general:
      page = generalTab(scale);
      break;
    case SettingsTab::about:
      page = aboutTab(scale);
      break;
  }
  // A rebuild of the same tab keeps its place; another tab starts at its top.
  const bool sameTab = m_builtTab == m_tab;
  m_builtTab = m_tab;
  // The scroll position has to be read while the old page is still in place; takeWidget() leaves
  // the area without content to scroll.
  const int offset = m_scroll->widget() && sameTab ? m_scroll->verticalScrollBar()->value() : 0;
  // A change made by a control of the old page arrives inside that control's own event.
  if (QWidget* old = m_scroll->takeWidget()) {
    // takeWidget() hands ownership back to the view. Deleting at once would destroy a control
    // whose signal is still being delivered, so the old page is hidden and deleted later from the
    // event loop.
    old->hide();
    old->deleteLater();
  }
  m_scroll->setWidget(page);
  m_scroll->verticalScrollBar()->setValue(offset);
  // Fills in what the builders left blank or provisional, such as row details and press handlers,
  // so a new page is complete before it is first painted.
  refresh();
  for (QAbstractButton* button : m_tabs) button->update();
  if (focusKey) {
    // The first focusable control with the same key gets the focus. For the slider this means that
    // after one arrow key has rebuilt the page, the next arrow key reaches the new slider.
    for (QWidget* control : page->findChildren<QWidget*>()) {
      if (control->focusPolicy() != Qt::NoFocus && focusKeyOf(control) == *focusKey) {
        control->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
}

void SettingsView::setPreference(const char* key, const QJsonValue& value) {
  writePreference(*m_options.preferences, m_options.onPreferenceChanged, QLatin1String(key),
                  value);
}

// Builds the page from the current preferences. Controls write through setPreference(), and the
// refresher at the end carries later changes back into them.
QWidget* SettingsView::generalTab(double scale) {
  QVBoxLayout* column = nullptr;
  QWidget* page = tabPage(m_scroll, &column);
  const PreferenceValues& values = m_options.preferences->values();

  auto* display = new SettingsSection(QStringLiteral("界面与显示"), scale, page);
  auto* appearance = new SettingsPicker(
      QStringLiteral("外观"),
      {{"system", QStringLiteral("跟随系统")}, {"light", QStringLiteral("浅色")},
       {"dark", QStringLiteral("深色")}},
      memberOf(toString(values.appearance)),
      [this](const QString& key) { setPreference("appearance", key); },
      static_cast<int>(std::lround(88 * scale)));
  display->addRow(new SettingsRow(QStringLiteral("外观"), std::nullopt, appearance, scale));
  auto* sliderBox = new QWidget;
  sliderBox->setFixedWidth(210);
  auto* sliderColumn = new QVBoxLayout(sliderBox);
  sliderColumn->setContentsMargins(0, 0, 0, 0);
  sliderColumn->setSpacing(2);
  auto* slider = new StepSlider(sliderBox);
  slider->setAccessibleName(QStringLiteral("字体大小"));
  // Eight steps, 0 to 7, and a page step of 1 makes Page Up and Page Down move as far as an arrow
  // key.
  slider->setRange(0, 7);
  slider->setPageStep(1);
  slider->setFixedHeight(24);
  slider->setValue(static_cast<int>(values.fontStep));
  sliderColumn->addWidget(slider);
  auto* ends = new QHBoxLayout;
  ends->addWidget(settingsText(QStringLiteral("小  标准"), 11, scale, 0.6, sliderBox));
  ends->addStretch();
  ends->addWidget(settingsText(QStringLiteral("大"), 11, scale, 0.6, sliderBox));
  sliderColumn->addLayout(ends);
  connect(slider, &QSlider::valueChanged, this, [this](int step) {
    // The comparison drops a step that is already stored. A real change alters the structure key,
    // so the preferences' changed signal ends in a rebuild of this page at the new scale.
    if (step != m_options.preferences->values().fontStep) setPreference("fontStep", step);
  });
  // The slider stands under its texts: beside them it leaves the title a few characters wide
  // in a window of the settings window's width.
  display->addRow(new SettingsRow(QStringLiteral("字体大小"),
                                  QStringLiteral("调整界面文字的大小。图标尺寸不跟着变。"),
                                  sliderBox, scale, nullptr, true));
  auto* previewLine = new QWidget;
  auto* previewColumn = new QVBoxLayout(previewLine);
  previewColumn->setContentsMargins(16, 12, 16, 12);
  QLabel* preview = settingsText(fontPreviewText(scale), 14, scale, 1, previewLine);
  preview->setObjectName(QStringLiteral("font-preview"));
  previewColumn->addWidget(preview);
  display->addRow(previewLine);
  column->addWidget(display);

  auto* chat = new SettingsSection(QStringLiteral("聊天"), scale, page);
  auto* sendKey = new SettingsPicker(
      QStringLiteral("发送键"),
      {{"enterKey", QStringLiteral("Enter")}, {"modEnter", QStringLiteral("Ctrl + Enter")}},
      memberOf(toString(values.sendKey)), [this](const QString& key) { setPreference("sendKey", key); },
      170);
  // The detail is empty here because it depends on the chosen key; the refresher sets it.
  auto* sendRow = new SettingsRow(QStringLiteral("发送键"), QString(), sendKey, scale);
  chat->addRow(sendRow);
  column->addWidget(chat);

  auto* notices = new SettingsSection(QStringLiteral("通知"), scale, page);
  auto* sound = new SettingsSwitch(QStringLiteral("新消息通知声音"), values.notificationSound,
                                   [this](bool on) { setPreference("notificationSound", on); });
  notices->addRow(new SettingsRow(QStringLiteral("新消息通知声音"),
                                  QStringLiteral("正在查看的聊天和免打扰聊天不播放提示音。"), sound,
                                  scale));
  auto* badge = new SettingsSwitch(QStringLiteral("通知标记"), values.notificationBadge,
                                   [this](bool on) { setPreference("notificationBadge", on); });
  notices->addRow(new SettingsRow(QStringLiteral("通知标记"),
                                  QStringLiteral("在任务栏图标上显示未读消息数。"), badge, scale));
  column->addWidget(notices);

  auto* missing = new SettingsSection(QStringLiteral("Linux 端尚未提供"), scale, page);
  missing->addRow(new SettingsRow(
      QStringLiteral("自动翻译收到的消息"),
      QStringLiteral("Linux 端没有可用的本地翻译引擎，接入外部服务会把消息内容送出本机，"
                     "与本项目的隐私前提冲突，因此暂不提供。"),
      nullptr, scale));
  missing->addRow(new SettingsRow(
      QStringLiteral("语音消息自动转文字"),
      QStringLiteral("已支持右键语音消息转文字，中英文在本机离线识别。暂不自动转写。"), nullptr,
      scale));
  column->addWidget(missing);
  column->addStretch();

  // The widgets are captured as plain pointers, which holds as long as rebuild() clears this list
  // before it drops the page.
  m_refreshers.push_back([this, appearance, slider, preview, sendKey, sendRow, sound, badge] {
    const PreferenceValues& now = m_options.preferences->values();
    appearance->setCurrentKey(memberOf(toString(now.appearance)));
    // A slider being dragged is left alone so that it isn't pulled from under the pointer.
    // Otherwise the signal is blocked, so showing a stored step doesn't write it again.
    if (!slider->isSliderDown()) {
      const QSignalBlocker quiet(slider);
      slider->setValue(static_cast<int>(now.fontStep));
    }
    preview->setText(fontPreviewText(m_options.preferences->textScale()));
    sendKey->setCurrentKey(memberOf(toString(now.sendKey)));
    // Names the other combination, the one that starts a new line: if Enter sends, Ctrl + Enter
    // breaks the line, and the reverse.
    sendRow->setDetail(now.sendKey == MessageSendKey::enterKey ? QStringLiteral("Ctrl + Enter 换行。")
                                                               : QStringLiteral("Enter 换行。"));
    sound->setChecked(now.notificationSound);
    badge->setChecked(now.notificationBadge);
  });
  return page;
}

QWidget* SettingsView::aboutTab(double scale) {
  QVBoxLayout* column = nullptr;
  QWidget* page = tabPage(m_scroll, &column);

  auto* updates = new SettingsSection(QStringLiteral("更新"), scale, page);
  auto* check = new SettingsButton(QStringLiteral("检查更新"), {}, false, scale);
  auto* checkRow = new SettingsRow(QStringLiteral("检查更新"), QString(), check, scale);
  checkRow->setObjectName(QStringLiteral("update-row"));
  updates->addRow(checkRow);
  column->addWidget(updates);

  auto* connection = new SettingsSection(QStringLiteral("连接"), scale, page);
  // The address is put in when the page is built and no refresher touches it. Each keystroke is
  // stored and comes back as a refresh, which would otherwise move the cursor or remove a space
  // just typed.
  auto* server = new QLineEdit(m_options.preferences->values().serverURL);
  server->setAccessibleName(QStringLiteral("服务器地址"));
  server->setPlaceholderText(QStringLiteral("默认"));
  server->setFixedWidth(260);
  server->setFont(settingsFont(page, 13, scale));
  // textEdited reports typing but not setText(). The stored value is trimmed while the field keeps
  // what was typed, so " host " is saved as "host".
  connect(server, &QLineEdit::textEdited, this,
          [this](const QString& text) { setPreference("serverURL", text.trimmed()); });
  connect(server, &QLineEdit::returnPressed, server, [server] { server->clearFocus(); });
  // The core speaks only to the server it was started with; the address goes with a new
  // registration and nothing more, so the help text promises nothing more.
  connection->addRow(new SettingsRow(
      QStringLiteral("服务器地址"),
      QStringLiteral("留空使用默认地址。只随新注册一起记下；本机实际连接的服务器由启动配置决定，"
                     "已登录的账号不会跟着搬家。"),
      server, scale, nullptr, true));
  column->addWidget(connection);

  auto* privacy = new SettingsSection(QStringLiteral("隐私"), scale, page);
  auto* note = new QWidget;
  auto* paragraphs = new QVBoxLayout(note);
  paragraphs->setContentsMargins(16, 12, 16, 12);
  paragraphs->setSpacing(12);
  for (const QString& text : {
           QStringLiteral("消息内容、附件、朋友圈都在本机加密后才上传，服务器只是密文的中转站，"
                          "即使被完全攻陷也读不到内容。"),
           QStringLiteral("但服务器仍然知道：谁在什么时候给谁发了消息、消息有多大、你有哪些联系人和群。"
                          "这些元数据无法用端到端加密消除。"),
           QStringLiteral("本机的聊天数据库按页加密存放在数据目录下；附件、头像、偏好和草稿是普通文件，"
                          "依赖系统的磁盘加密保护。建议在 Linux 上启用整盘加密（例如 LUKS）。"),
       }) {
    paragraphs->addWidget(settingsText(text, 13, scale, 0.7, note));
  }
  privacy->addRow(note);
  column->addWidget(privacy);
  column->addStretch();

  // A development build hides the button and returns early; the other path shows it again, so the
  // row is right whichever state came before.
  m_refreshers.push_back([this, check, checkRow] {
    const UpdatePort& update = *m_options.update;
    if (update.isDevBuild()) {
      checkRow->setDetail(QStringLiteral("开发版本，不检查更新"));
      check->hide();
      return;
    }
    check->show();
    checkRow->setDetail(updateRowDetail(update));
    const bool checking = update.checkStatus() == UpdateCheckStatus::checking;
    check->setLabel(checking ? QStringLiteral("检查中…") : QStringLiteral("检查更新"));
    // An empty function while a check runs keeps a second press from starting another one.
    check->setOnPress(checking ? std::function<void()>() : [this] {
      if (m_options.update) m_options.update->checkForUpdate(true);
    });
  });
  return page;
}

// Identity texts and the device section are fixed when the page is built; the user id and the
// presence of a device loader are in structure(), so a change of either builds the page again.
QWidget* SettingsView::accountTab(double scale) {
  QVBoxLayout* column = nullptr;
  QWidget* page = tabPage(m_scroll, &column);
  const std::optional<Identity> own = identity();

  auto* account = new SettingsSection(QStringLiteral("账号"), scale, page);
  account->addRow(new SettingsRow(
      own ? own->username : QStringLiteral("未登录"),
      own ? shortSettingsId(own->userId)
          : QStringLiteral("完成注册或用已登录设备链接本机后，这里会显示当前账号。"),
      nullptr, scale));
  // The value true and the empty handler are placeholders until the refresher sets the stored
  // choice and, if signing out is possible, the handler.
  auto* preserve = new SettingsSwitch(QStringLiteral("退出时保留聊天记录"), true, {});
  account->addRow(new SettingsRow(
      QStringLiteral("退出时保留聊天记录"),
      QStringLiteral("关闭后退出登录会同时清空本机的聊天数据，收藏和朋友圈保留。"), preserve, scale));
  auto* signOut = new SettingsButton(QStringLiteral("退出登录"), {}, true, scale);
  auto* signOutRow = new SettingsRow(QStringLiteral("退出登录"), QString(), signOut, scale);
  account->addRow(signOutRow);
  QLabel* error = redLine(scale, page);
  error->setObjectName(QStringLiteral("settings-error"));
  account->addRow(error);
  column->addWidget(account);

  auto* local = new SettingsSection(QStringLiteral("本机数据"), scale, page);
  auto* clear = new SettingsButton(QStringLiteral("清空"), {}, true, scale);
  clear->setAccessibleName(QStringLiteral("清空全部聊天记录"));
  local->addRow(new SettingsRow(QStringLiteral("清空全部聊天记录"),
                                QStringLiteral("删除本机全部聊天记录和草稿，收藏与朋友圈保留。"),
                                clear, scale));
  local->addRow(new SettingsRow(
      QStringLiteral("聊天记录存放在本机"),
      QStringLiteral("消息、附件与偏好都写在数据目录下。聊天数据库按页加密；附件、头像、偏好和草稿"
                     "是普通文件，请开启系统自带的磁盘加密（例如 LUKS）兜底。"),
      nullptr, scale));
  auto* original = new SettingsSwitch(
      QStringLiteral("发送原图"), m_options.preferences->values().sendOriginalImages,
      [this](bool on) { setPreference("sendOriginalImages", on); });
  local->addRow(new SettingsRow(
      QStringLiteral("发送原图"),
      QStringLiteral("关闭时图片按最长边 1920 重新编码后再发，体积通常小一个数量级。开启后发出去的是原始"
                     "画质、一个字节都不改，更占流量，对方下载也更久。两种情况都会附带一张小缩略图，"
                     "所以对方在聊天里仍然是秒出图。"),
      original, scale));
  column->addWidget(local);

  column->addWidget(new AccountSettingsSection(*m_options.preferences, accountPort(),
                                               m_options.onPreferenceChanged, scale,
                                               m_options.confirmations, page));

  // The list needs both an account and a loader, so a signed-out view has no device section at
  // all.
  if (own && m_state && m_state->actions().loadDevices) {
    auto* devices = new SettingsSection(QStringLiteral("登录设备"), scale, page);
    devices->addRow(new DeviceListSection(accountDevicesPort(*m_state)));
    column->addWidget(devices);
  }
  column->addStretch();

  m_refreshers.push_back([this, preserve, signOut, signOutRow, error, clear, original] {
    const PreferenceValues& values = m_options.preferences->values();
    // Sign-out needs a handler, an identity and no sign-out already under way. The same condition
    // governs the preserve switch, so its value can't be changed from here while the sign-out
    // runs.
    const bool can = m_options.onSignOut && identity() && !m_signingOut;
    preserve->setChecked(values.preserveHistoryOnLogout);
    preserve->setOnChange(can ? std::function<void(bool)>([this](bool on) {
      setPreference("preserveHistoryOnLogout", on);
    })
                              : nullptr);
    signOutRow->setDetail(!m_options.onSignOut ? QStringLiteral("退出登录的出口尚未接到核心，暂时不可用。")
                          : values.preserveHistoryOnLogout ? kPreserveDetail
                                                           : kClearDetail);
    signOut->setLabel(m_signingOut ? QStringLiteral("正在退出…") : QStringLiteral("退出登录"));
    signOut->setOnPress(can ? std::function<void()>([this] { confirmSignOut(); }) : nullptr);
    // The line is shared by sign-out and clearing; each writes m_error, and an empty one hides the
    // line.
    error->setVisible(m_error.has_value());
    error->setText(m_error.value_or(QString()));
    clear->setText(m_clearing ? QStringLiteral("正在清空…") : QStringLiteral("清空"));
    clear->setOnPress(identity() && clearAction() && !m_clearing
                          ? std::function<void()>([this] { confirmClearAllHistory(); })
                          : nullptr);
    original->setChecked(values.sendOriginalImages);
  });
  return page;
}

// The preserve choice and the user name are read before the dialog opens, so the sign-out uses the
// choice the user was asked about, even if the preference changes meanwhile.
QCoro::Task<> SettingsView::confirmSignOut() {
  if (!m_options.onSignOut) co_return;
  QPointer<SettingsView> self(this);
  const QString username = identity() ? identity()->username : QString();
  const bool preserve = m_options.preferences->values().preserveHistoryOnLogout;
  const bool yes = co_await m_options.confirmations.signOut(this, preserve);
  if (!yes || !self) co_return;
  co_await runSignOut(false, preserve, username);
}

// Parameters are taken by value because a coroutine outlives the call that started it. The first
// call passes confirmDeregister as false; a lastDevice answer asks the user and then runs the
// whole function again with true.
QCoro::Task<> SettingsView::runSignOut(bool confirmDeregister, bool preserveHistory,
                                       QString username) {
  QPointer<SettingsView> self(this);
  // A local copy keeps the handler alive through the await, even if the view and its options are
  // destroyed in between.
  const SignOutHandler action = m_options.onSignOut;
  if (!action) co_return;
  m_signingOut = true;
  m_error.reset();
  refresh();
  const SignOutOutcome outcome = co_await action(preserveHistory, confirmDeregister);
  if (!self) co_return;
  if (!outcome.failure) {
    // On success m_signingOut stays set, so a refresh before the view goes away doesn't arm the
    // button again.
    if (m_options.onClose) m_options.onClose();
    co_return;
  }
  // Reset before the next dialog, so declining it leaves the page usable again and without an
  // error message.
  m_signingOut = false;
  refresh();
  if (*outcome.failure == SignOutFailureKind::lastDevice) {
    const bool yes = co_await m_options.confirmations.deregister(this, username);
    if (yes && self) co_await runSignOut(true, preserveHistory, username);
    co_return;
  }
  m_error = outcome.message.value_or(QString::fromUtf8("退出登录失败"));
  refresh();
}

// The handler is fetched before the dialog and kept locally, so what runs after the confirmation
// is what was available when the user pressed the button.
QCoro::Task<> SettingsView::confirmClearAllHistory() {
  QPointer<SettingsView> self(this);
  const ClearHistoryHandler action = clearAction();
  if (!action) co_return;
  const bool yes = co_await m_options.confirmations.clearHistory(this);
  if (!yes || !self) co_return;
  m_clearing = true;
  refresh();
  const std::optional<QString> answer = co_await action();
  if (!self) co_return;
  m_clearing = false;
  // The action answers with an error text or with nothing on success, so this assignment also
  // removes an older message from the shared error line.
  m_error = answer;
  refresh();
  if (!answer && m_state) m_state->showSuccess(QString::fromUtf8("已清空本机全部聊天记录"));
}

}  // namespace norvalet::ui
