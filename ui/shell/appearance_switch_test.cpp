// A change of theme or of text size shows at once in every part of the window: the window that
// was switched draws exactly what a window built in the new theme and size draws, and every text
// in it can be read and is whole. The comparison knows no screen: whatever part keeps a colour or
// a size of before the switch shows as a difference between the two pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/legibility_check.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_bubble.h"
#include "ui/composer/composer_editor.h"
#include "ui/design/font_scale.h"
#include "ui/design/timestamps.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/popup_menu.h"
#include "ui/kit/side_sheet.h"
#include "ui/settings/settings_view.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/no_caption_test_util.h"
#include "ui/shell/root_view.h"

namespace norvalet::ui {
namespace {

using shell_test::NoCaption;

constexpr qint64 kStartMillis = 1'767'600'000'000;

Shared<MessageSummary> switchMessage(int id, QString body, bool outgoing) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("m%1").arg(id);
  m->body = std::move(body);
  m->senderUserId = outgoing ? QStringLiteral("u-alice") : QStringLiteral("u-bob");
  m->senderName = outgoing ? QStringLiteral("alice") : QStringLiteral("bob");
  m->outgoing = outgoing;
  m->state = MessageState::delivered;
  m->sentAt = timeFromMillis(kStartMillis + qint64(id) * 60'000);
  return m;
}

Shared<ConversationSummary> switchConversation(const QString& id, const QString& title,
                                               std::optional<QString> peer, bool group) {
  auto row = std::make_shared<ConversationSummary>();
  row->convId = id;
  row->title = title;
  row->peerUserId = std::move(peer);
  row->isGroup = group;
  row->lastPreview = QStringLiteral("周末一起去爬山吗？");
  row->timeLabel = QStringLiteral("09:41");
  row->unreadCount = group ? 3 : 0;
  return row;
}

// Pixels that differ between the two pictures, gathered by the widget of `window` that draws
// them: one line per widget, deepest first found.
QStringList differingWidgets(QWidget* window, const QImage& switched, const QImage& fresh) {
  QStringList found;
  if (switched.size() != fresh.size()) return {QStringLiteral("the pictures differ in size")};
  const qreal scale = switched.devicePixelRatio();
  std::map<QWidget*, int> counts;
  for (int y = 0; y < switched.height(); ++y) {
    for (int x = 0; x < switched.width(); ++x) {
      if (switched.pixel(x, y) == fresh.pixel(x, y)) continue;
      QWidget* at = window->childAt(QPoint(qFloor(x / scale), qFloor(y / scale)));
      ++counts[at ? at : window];
    }
  }
  for (const auto& [widget, count] : counts) {
    QString path;
    for (QWidget* at = widget; at && at != window; at = at->parentWidget()) {
      QString part = QString::fromLatin1(at->metaObject()->className());
      if (!at->objectName().isEmpty()) part += "#" + at->objectName();
      if (!at->accessibleName().isEmpty()) part += "[" + at->accessibleName() + "]";
      path = path.isEmpty() ? part : part + " < " + path;
      if (path.size() > 400) break;
    }
    found << QStringLiteral("%1 pixels in %2").arg(count).arg(path);
  }
  return found;
}

class IdleUpdates : public UpdatePort {
 public:
  bool isDevBuild() const override { return false; }
  UpdateCheckStatus checkStatus() const override { return UpdateCheckStatus::idle; }
  std::optional<QString> checkErrorMessage() const override { return std::nullopt; }
  const std::optional<RpcUpdateInfo>& latestInfo() const override { return m_latest; }
  QCoro::Task<void> checkForUpdate(bool) override { co_return; }

 private:
  std::optional<RpcUpdateInfo> m_latest;
};

template <typename T>
T* shownNamed(QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->isVisible() && widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

class AppearanceSwitchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AppIconGlyphs::load()); }

  AppearanceSwitchTest() : preferences(dir.filePath("preferences.json"), false) {
    state = std::make_unique<AppState>(
        clock, std::make_shared<const Identity>(Identity{"u-alice", "alice", {}, {}}),
        AppPhase::ready);
    state->chat().setConversations(makeList<ConversationSummary>(
        {switchConversation("c1", "bob", QStringLiteral("u-bob"), false),
         switchConversation("c2", "周末小队", std::nullopt, true)}));
    state->chat().selectConversation(QStringLiteral("c1"));
    state->chat().setSelectedPeer(QStringLiteral("u-bob"));
    state->chat().setMessages(makeList<MessageSummary>(
        {switchMessage(1, QStringLiteral("早上好，今天的会议改到下午三点了。"), false),
         switchMessage(2, QStringLiteral("收到，我会准时到。"), true),
         switchMessage(3, QStringLiteral("记得带上上周的报告，还有那份预算表。"), false)}));
    // The panel's switches are there once the state has their actions.
    state->actions().setConversationPinned = [](const QString&, bool) -> ReportAnswer {
      co_return std::nullopt;
    };
    state->actions().setConversationMuted = [](const QString&, bool) -> ReportAnswer {
      co_return std::nullopt;
    };
    state->notifyListeners();
    // As the program does: the theme follows the preferences.
    QObject::connect(&preferences, &AppPreferences::changed, &preferences, [this] { follow(); });
    follow();
    finishTransition();
  }
  ~AppearanceSwitchTest() override {
    windows.clear();
    applyAppTheme(buildAppTheme(Brightness::light), 1);
    testing::settle();
  }

  void follow() {
    transition.apply(
        buildAppTheme(themeBrightness(preferences.values().appearance, Brightness::light)),
        preferences.textScale());
  }
  void finishTransition() {
    if (transition.animation()->state() == QAbstractAnimation::Running) {
      transition.animation()->setCurrentTime(ThemeTransition::kDurationMs);
    }
    testing::settle();
  }

  QWidget* openWindow() {
    auto root = std::make_unique<RootView>(*state, &preferences, new NoCaption);
    root->resize(1100, 760);
    root->show();
    testing::settle();
    windows.push_back(std::move(root));
    QWidget* window = windows.back().get();
    if (withExtras) openExtras(window);
    return window;
  }

  // The chat information panel, and a menu over it.
  void openExtras(QWidget* window) {
    auto* info = shownNamed<QAbstractButton>(window, QStringLiteral("聊天信息"));
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info, Qt::LeftButton);
    SideSheetLayer* sheet = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      sheet = dynamic_cast<SideSheetLayer*>(
          window->findChild<QWidget*>(QStringLiteral("side-sheet-layer")));
      return sheet && !sheet->sliding();
    }));
    new PopupMenuOverlay(window,
                         {{{QStringLiteral("发起群聊"), AppIcon::comment},
                           {QStringLiteral("添加朋友"), AppIcon::personAdd}},
                          {{QStringLiteral("复制")}, {QStringLiteral("删除")}}},
                         window->mapToGlobal(QPoint(420, 120)));
    testing::settle();
  }

  // The settings as their own window shows them: a root that carries the theme, set again at
  // every change of the preferences.
  QWidget* openSettings() {
    auto root = std::make_unique<QWidget>();
    QWidget* window = root.get();
    const auto applyTheme = [this, window] {
      const AppTheme theme =
          buildAppTheme(themeBrightness(preferences.values().appearance, Brightness::light));
      window->setPalette(theme.palette);
      window->setAutoFillBackground(true);
      window->setFont(textFont(theme.font, 13));
    };
    applyTheme();
    QObject::connect(&preferences, &AppPreferences::changed, window, applyTheme);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    SettingsViewOptions options;
    options.preferences = &preferences;
    options.update = &updates;
    options.state = state.get();
    layout->addWidget(new SettingsView(std::move(options), window));
    window->resize(552, 681);
    window->show();
    testing::settle();
    auto* general = shownNamed<QAbstractButton>(window, QStringLiteral("通用"));
    EXPECT_NE(general, nullptr);
    if (general) QTest::mouseClick(general, Qt::LeftButton);
    testing::settle();
    windows.push_back(std::move(root));
    return window;
  }

  void change(AppAppearance appearance, qint64 fontStep) {
    preferences.update([&](PreferenceValues& values) {
      values.appearance = appearance;
      values.fontStep = fontStep;
    });
    finishTransition();
  }

  // The switched window draws what a fresh one draws, and all of it can be read.
  void expectAsIfBuiltSo(QWidget* switched, const char* what, bool settings = false) {
    SCOPED_TRACE(what);
    QWidget* fresh = settings ? openSettings() : openWindow();
    // Where the keyboard is differs between the two and is not what is compared.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    const QImage was = switched->grab().toImage();
    const QImage is = fresh->grab().toImage();
    EXPECT_TRUE(was == is) << differingWidgets(switched, was, is).join("\n").toStdString();
    // For a person to look at, when asked for.
    const QString pictures = qEnvironmentVariable("NORVALET_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) {
      const QString name =
          QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
      was.save(QDir(pictures).filePath(name + "-" + QString::fromUtf8(what) + ".png"));
    }
    QStringList measured;
    EXPECT_EQ(testing::contrastFaults(switched, was, &measured).join("\n").toStdString(), "");
    EXPECT_FALSE(measured.isEmpty());
    EXPECT_EQ(testing::textCutFaults(switched).join("\n").toStdString(), "");
    windows.pop_back();
  }

  // A window made in the light theme at 1.00, switched to dark at 1.55 and then to light at 1.16,
  // each time compared with one made so.
  void expectBothChangesFollowed(bool settings = false) {
    change(AppAppearance::light, 1);
    QWidget* window = settings ? openSettings() : openWindow();
    change(AppAppearance::dark, 7);
    expectAsIfBuiltSo(window, "dark at 1.55", settings);
    change(AppAppearance::light, 3);
    expectAsIfBuiltSo(window, "light at 1.16", settings);
  }

  QTemporaryDir tempDir;
  QDir dir{tempDir.path()};
  testing::FakeScheduler clock;
  AppPreferences preferences;
  IdleUpdates updates;
  ThemeTransition transition;
  bool withExtras = false;
  std::unique_ptr<AppState> state;
  std::vector<std::unique_ptr<QWidget>> windows;
};

TEST_F(AppearanceSwitchTest, TheChatWindowSwitchedToEachThemeDrawsAsOneBuiltInIt) {
  change(AppAppearance::light, 1);
  QWidget* window = openWindow();
  change(AppAppearance::dark, 1);
  expectAsIfBuiltSo(window, "to dark");
  change(AppAppearance::light, 1);
  expectAsIfBuiltSo(window, "back to light");
}

TEST_F(AppearanceSwitchTest, TheChatWindowSwitchedToEachEndOfTheTextSizeDrawsAsOneBuiltAtIt) {
  change(AppAppearance::light, 1);
  QWidget* window = openWindow();
  change(AppAppearance::light, 7);
  EXPECT_DOUBLE_EQ(textScale(), 1.55);
  expectAsIfBuiltSo(window, "at 1.55");
  change(AppAppearance::dark, 3);
  EXPECT_DOUBLE_EQ(textScale(), 1.16);
  expectAsIfBuiltSo(window, "at 1.16, dark");
  change(AppAppearance::light, 0);
  expectAsIfBuiltSo(window, "at 0.9");
}

// The sizes themselves: the bubbles' text, also of a message that comes after the change, the
// chat's title, the composer, the rows of the list and of a menu are the design sizes times the
// text scale.
TEST_F(AppearanceSwitchTest, TheChatItsListAndAMenuTakeTheTextScale) {
  change(AppAppearance::light, 1);
  QWidget* window = openWindow();
  change(AppAppearance::light, 7);
  auto messageText = [&](const QString& body) -> QWidget* {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (dynamic_cast<MentionText*>(widget) && widget->accessibleName() == body &&
          widget->isVisible()) {
        return widget;
      }
    }
    return nullptr;
  };
  QWidget* early = messageText(QStringLiteral("收到，我会准时到。"));
  ASSERT_NE(early, nullptr);
  // One line of 14 × 1.55 = 22-pixel text in a line 20 × 1.55 = 31 high.
  EXPECT_EQ(early->heightForWidth(400), 31);
  auto later = state->chat().messages();
  std::vector<Shared<MessageSummary>> grown(later->begin(), later->end());
  grown.push_back(switchMessage(4, QStringLiteral("好的，下午见。"), true));
  state->chat().setMessages(makeList<MessageSummary>(grown));
  ASSERT_TRUE(testing::waitUntil([&] { return messageText(QStringLiteral("好的，下午见。")); }));
  EXPECT_EQ(messageText(QStringLiteral("好的，下午见。"))->heightForWidth(400), 31);

  ChatView* chat = nullptr;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<ChatView*>(widget); view && view->isVisible()) chat = view;
  }
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->composer()->editor()->font().pixelSize(), 22);
  auto* title = shownNamed<QLabel>(chat, QStringLiteral("bob"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->font().pixelSize(), 23);  // 15 × 1.55

  // Rows of 64 whose two lines grow by 20 − 13 = 7 each.
  auto* list = shownNamed<QListView>(window, QStringLiteral("会话列表"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 78);

  auto* menu = new PopupMenuOverlay(
      window, {{{QStringLiteral("发起群聊"), AppIcon::comment}, {QStringLiteral("复制")}}},
      window->mapToGlobal(QPoint(420, 120)));
  testing::settle();
  ASSERT_EQ(menu->menu()->rows().size(), 2u);
  EXPECT_EQ(menu->menu()->rows()[0]->height(), 44);  // 36 + 22 − 14
  EXPECT_EQ(menu->menu()->rows()[1]->height(), 36);  // 28 + 22 − 14
  for (MenuRow* row : menu->menu()->rows()) EXPECT_GE(row->width(), row->sizeHint().width());
  menu->dismiss();
}

TEST_F(AppearanceSwitchTest, TheInformationPanelAndAMenuFollowBothChanges) {
  withExtras = true;
  expectBothChangesFollowed();
}

TEST_F(AppearanceSwitchTest, TheContactsSectionFollowsBothChanges) {
  auto contact = std::make_shared<ContactSummary>();
  contact->userId = QStringLiteral("u-bob");
  contact->displayName = QStringLiteral("bob");
  contact->username = QStringLiteral("bob");
  state->contacts().setContacts(makeList<ContactSummary>({contact}));
  state->selectSection(AppSection::contacts);
  expectBothChangesFollowed();
}

// The other sections, each as a person comes to it from the rail.
TEST_F(AppearanceSwitchTest, TheFavoritesAndDiscoverSectionsFollowBothChanges) {
  for (AppSection section : {AppSection::favorites, AppSection::discover}) {
    SCOPED_TRACE(toString(section).toStdString());
    state->selectSection(section);
    expectBothChangesFollowed();
    windows.clear();
  }
}

TEST_F(AppearanceSwitchTest, TheSettingsWindowFollowsBothChanges) {
  expectBothChangesFollowed(/*settings=*/true);
  change(AppAppearance::dark, 1);
  expectAsIfBuiltSo(windows.front().get(), "dark", true);
}

}  // namespace
}  // namespace norvalet::ui
