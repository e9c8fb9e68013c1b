// The settings as a person uses them in the real window: Ctrl+comma opens the settings window,
// clicks at window coordinates turn the window dark and the text larger (the main window follows
// at once), the storage figures show and a clean-up runs, an update check answers, and the
// account signs out from there, back to onboarding. A build the server's release policy blocks
// meets the update-required screen until the policy lifts. The update dialog and the what's-new
// card run over the scripted core link in a window of their own: the real core trusts only the
// release key built into it, which no test holds, so it never offers a release.
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <functional>

#include "core/update/update_test_util.h"
#include "desktop/window_road_test_util.h"
#include "testing/server/test_server.h"
#include "testing/ui/fake_core_link.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/update/update_prompt_gate.h"

namespace norvalet::desktop::e2e {
namespace {

class SettingsRoad : public WindowRoad {
 protected:
  // A server of this process in place of the program's, so that the test can turn its release
  // policy and publish manifests while the window runs.
  testserver::TestServer* useInProcessServer(const std::string& policy) {
    testserver::Options options;
    options.invite_codes = {kInvite};
    options.client_policy = policy;
    auto started = testserver::TestServer::Start(options);
    if (!started) {
      ADD_FAILURE() << started.error().Text();
      return nullptr;
    }
    inProcess_ = std::move(*started);
    const std::filesystem::path authority = root_.path() / "in-process-ca.pem";
    QFile file(QString::fromStdString(authority.string()));
    if (!file.open(QIODevice::WriteOnly)) return nullptr;
    file.write(QByteArray::fromStdString(inProcess_->CaCertPem()));
    file.close();
    url_ = inProcess_->BaseUrl();
    ca_ = authority;
    return inProcess_.get();
  }

  std::unique_ptr<testserver::TestServer> inProcess_;
};

// The shown top-level window that is not the main one and holds `name`, or whose title it is.
QWidget* shownWindow(const QString& title, const QWidget* except = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != except && top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

QWidget* waitWindow(const QString& title, const QWidget* except = nullptr) {
  QWidget* found = nullptr;
  waitFor([&] {
    found = shownWindow(title, except);
    return found != nullptr;
  });
  return found;
}

// Ctrl+comma in the main window, as a person presses it once the window has the keyboard; the
// settings window once it is exposed.
QWidget* openSettingsWindow(const WindowDriver& hands, QWidget* window) {
  if (!hands.click(window, QPoint(window->width() * 3 / 4, window->height() / 2)) ||
      !hands.key("ctrl+comma")) {
    return nullptr;
  }
  QWidget* settings = waitWindow(QStringLiteral("设置"), window);
  return settings && QTest::qWaitForWindowExposed(settings) ? settings : nullptr;
}

bool showsText(QWidget* root, const QString& part) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().contains(part)) return true;
  }
  return false;
}

// Wheels the settings body down until the widget `find` answers lies wholly in its viewport, as a
// person scrolls. It is asked at every turn: the events a turn lets run may build the section it
// lies in anew (the device list, whenever the core reports a device's name) and free it.
bool scrollTo(const WindowDriver& hands, QWidget* settings, const std::function<QWidget*()>& find) {
  auto* body = settings->findChild<QAbstractScrollArea*>("settings-body");
  if (!body || !find()) return false;
  QWidget* viewport = body->viewport();
  // The pointer goes over the body once: moving it where it already is waits for a motion that
  // never comes.
  if (!hands.moveTo(viewport)) return false;
  for (int turn = 0; turn < 40; ++turn) {
    ui::testing::settle();
    QWidget* target = find();
    if (!target) return false;
    const QRect shown(target->mapTo(viewport, QPoint(0, 0)), target->size());
    if (viewport->rect().contains(shown)) return true;
    const bool up = shown.top() < 0;
    if (!hands.xdotool({"click", "--repeat", "2", "--delay", "10", up ? "4" : "5"})) return false;
  }
  return false;
}

bool scrollTo(const WindowDriver& hands, QWidget* settings, QWidget* target) {
  const QPointer<QWidget> kept(target);
  return scrollTo(hands, settings, [&] { return kept.data(); });
}

bool dark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// Clicks the button of a shown message box (or dialog) titled `title` whose label is `label`.
bool answer(const QString& title, const QString& label) {
  QWidget* box = waitWindow(title);
  if (!box || !QTest::qWaitForWindowExposed(box)) return false;
  ui::testing::settle();
  for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == label) {
      QPointer<QWidget> shown(box);
      return WindowDriver(box).click(button) && waitFor([&] { return !shown || !shown->isVisible(); });
    }
  }
  ADD_FAILURE() << "no button " << label.toStdString() << " in " << title.toStdString();
  return false;
}

TEST_F(SettingsRoad, OpenTurnDarkAndLargerCleanCheckAndSignOut) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  // Registering is the onboarding road's; here it is only the way in.
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice")));
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); })) << shownTexts(window);
  QWidget* settings = openSettingsWindow(hands, window);
  ASSERT_NE(settings, nullptr) << "no settings window";
  WindowDriver settingsHands(settings);
  auto* general = waitNamed<QAbstractButton>(settings, QStringLiteral("通用"));
  ASSERT_NE(general, nullptr);
  shoot(settings, "settings-account-light");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "") << "account tab";

  // The general tab: dark by the appearance picker, and the largest text by a click at the
  // slider's right end. The main window follows each at once.
  ASSERT_TRUE(settingsHands.click(general));
  auto* appearance = waitNamed<QComboBox>(settings, QStringLiteral("外观"));
  ASSERT_NE(appearance, nullptr);
  shoot(settings, "settings-general-light");
  ASSERT_TRUE(settingsHands.click(appearance));
  ASSERT_TRUE(waitFor([&] { return appearance->view()->isVisible(); }));
  ASSERT_TRUE(settingsHands.key("Down"));
  ASSERT_TRUE(settingsHands.key("Down"));
  ASSERT_TRUE(settingsHands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return dark(QApplication::palette()); })) << "main window stays light";
  ASSERT_TRUE(waitFor([&] { return dark(settings->findChild<QWidget*>("settings-window-root")->palette()); }));
  auto* slider = findNamed<QSlider>(settings, QStringLiteral("字体大小"));
  ASSERT_NE(slider, nullptr);
  ASSERT_TRUE(settingsHands.click(slider, QPoint(slider->width() - 2, slider->height() / 2)));
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("当前缩放 1.55 倍")); }));
  ASSERT_TRUE(waitFor([&] { return QApplication::font().pixelSize() == 20; }))
      << QApplication::font().pixelSize();
  shoot(settings, "settings-general-dark-large");
  shoot(window, "main-dark-large");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "") << "general tab";

  // The storage figures are the core's; a clean-up reports its result.
  ASSERT_TRUE(settingsHands.click(findNamed<QAbstractButton>(settings, QStringLiteral("账号与存储"))));
  auto* manage = waitNamed<QAbstractButton>(settings, QStringLiteral("管理"));
  ASSERT_NE(manage, nullptr);
  ASSERT_TRUE(waitFor([&] { return manage->isEnabled(); }));
  ASSERT_TRUE(waitFor([&] {
    QWidget* row = settings->findChild<QWidget*>("storage-row");
    return row && (showsText(row, " B") || showsText(row, " KB") || showsText(row, " MB"));
  })) << shownTexts(settings);
  ASSERT_TRUE(scrollTo(settingsHands, settings, manage));
  ASSERT_TRUE(settingsHands.click(manage));
  QWidget* storage = waitWindow(QStringLiteral("存储空间"));
  ASSERT_NE(storage, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(storage));
  ASSERT_TRUE(waitFor([&] { return showsText(storage, QStringLiteral("合计：")); }));
  auto* clean = findNamed<QAbstractButton>(storage, QStringLiteral("清理未引用附件"));
  ASSERT_NE(clean, nullptr);
  ASSERT_TRUE(waitFor([&] { return clean->isEnabled(); }));
  ASSERT_TRUE(WindowDriver(storage).click(clean));
  ASSERT_TRUE(answer(QStringLiteral("清理未引用的附件？"), QStringLiteral("清理")));
  ASSERT_TRUE(waitFor([&] { return showsText(storage, QStringLiteral("已清理 0 个文件，释放 0 B")); }))
      << shownTexts(storage);
  auto* done = findNamed<QAbstractButton>(storage, QStringLiteral("完成"));
  ASSERT_TRUE(waitFor([&] { return done->isEnabled(); }));
  shoot(storage, "settings-storage-cleaned");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(storage).join("; ").toStdString(), "") << "storage";
  QPointer<QWidget> storageShown(storage);
  ASSERT_TRUE(WindowDriver(storage).click(done));
  ASSERT_TRUE(waitFor([&] { return !storageShown || !storageShown->isVisible(); }));

  // The update check against the test server, which publishes nothing.
  ASSERT_TRUE(settingsHands.click(findNamed<QAbstractButton>(settings, QStringLiteral("关于 Norvalet"))));
  auto* check = waitNamed<QAbstractButton>(settings, QStringLiteral("检查更新"));
  ASSERT_NE(check, nullptr);
  ASSERT_TRUE(settingsHands.click(check));
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("当前已是最新版本")); }))
      << shownTexts(settings);
  shoot(settings, "settings-about-dark");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "") << "about tab";

  // Signing out the account's only device deregisters it after the typed confirmation; the
  // settings window closes and the main window is back at onboarding.
  ASSERT_TRUE(settingsHands.click(findNamed<QAbstractButton>(settings, QStringLiteral("账号与存储"))));
  // The account's devices come from the core: this computer, online.
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("在线")); }))
      << shownTexts(settings);
  auto* signOut = waitNamed<QAbstractButton>(settings, QStringLiteral("退出登录"));
  ASSERT_NE(signOut, nullptr);
  ASSERT_TRUE(waitFor([&] { return signOut->isEnabled(); }));
  ASSERT_TRUE(scrollTo(settingsHands, settings, signOut));
  ASSERT_TRUE(settingsHands.click(signOut));
  ASSERT_TRUE(answer(QStringLiteral("退出 Norvalet？"), QStringLiteral("退出登录")));
  QWidget* deregister = waitWindow(QStringLiteral("永久注销账号"));
  ASSERT_NE(deregister, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(deregister));
  auto* field = deregister->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  WindowDriver deregisterHands(deregister);
  ASSERT_TRUE(deregisterHands.click(field));
  ASSERT_TRUE(deregisterHands.type("alice"));
  ASSERT_TRUE(waitFor([&] { return field->text() == "alice"; }));
  ASSERT_TRUE(answer(QStringLiteral("永久注销账号"), QStringLiteral("永久注销账号")));
  ASSERT_TRUE(waitFor([&] { return shownWindow(QStringLiteral("设置"), window) == nullptr; }));
  ASSERT_TRUE(waitFor([&] { return findNamed<QLineEdit>(window, QStringLiteral("用户名")); }))
      << shownTexts(window);
  shoot(window, "main-after-sign-out");

  // Back at onboarding, the caption's close still ends the window and its core.
  QElapsedTimer closing;
  closing.start();
  auto* close = findNamed<QAbstractButton>(window, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(WindowDriver(window).click(close));
  ASSERT_TRUE(waitFor([&] { return ui.window->window().isClosedForGood(); })) << "the window stays";
  ASSERT_TRUE(waitFor([&] { return coreChildrenOf(::getpid()).empty(); }));
  std::cout << "caption close after the sign-out: the window and its core ended "
            << closing.elapsed() << " ms after the click" << std::endl;
}

TEST_F(SettingsRoad, ABlockedBuildMeetsTheUpdateRequiredScreenUntilThePolicyLifts) {
  testserver::TestServer* server =
      useInProcessServer(R"({"blocked":true,"enabled":true,"requiredBuild":"20"})");
  ASSERT_NE(server, nullptr);
  Interface ui;
  QWidget* window = openWindow(ui, "carol");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  QWidget* screen = nullptr;
  ASSERT_TRUE(waitFor([&] {
    screen = window->findChild<QWidget*>("update-required");
    return screen && screen->isVisible();
  })) << shownTexts(window);
  auto* update = waitNamed<QAbstractButton>(screen, QStringLiteral("立即更新"));
  ASSERT_NE(update, nullptr);
  auto* recheck = waitNamed<QAbstractButton>(screen, QStringLiteral("重新检查"));
  ASSERT_NE(recheck, nullptr);
  ASSERT_TRUE(waitFor([&] { return recheck->isEnabled(); }));
  EXPECT_TRUE(showsLabelText(screen, QStringLiteral("需要更新")));
  EXPECT_TRUE(showsLabelText(screen, QStringLiteral("请更新至最新版本后继续使用。")));
  // The onboarding beneath can be neither reached nor read.
  EXPECT_EQ(findNamed<QLineEdit>(window, QStringLiteral("用户名")), nullptr);
  EXPECT_FALSE(ui::testing::accessibleNames(window).contains(QStringLiteral("用户名")));
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "");
  shoot(window, "update-required");

  // Nothing is published, so the required build is not there to install.
  ASSERT_TRUE(hands.click(update));
  ASSERT_TRUE(waitFor([&] {
    return showsLabelText(screen, QStringLiteral("Bad state: 更新包尚未就绪，请稍后重试。"));
  })) << shownTexts(screen);
  ASSERT_TRUE(waitFor([&] { return update->isEnabled() && recheck->isEnabled(); }));
  shoot(window, "update-required-not-ready");

  // The server lets this build in again: the next check lifts the screen.
  // From the keyboard: the focus moves from "立即更新" to "重新检查", and Space presses it.
  server->SetClientPolicy(R"({"blocked":false,"enabled":true})");
  ASSERT_TRUE(waitFor([&] { return update->hasFocus(); }));
  ASSERT_TRUE(hands.key("Tab"));
  ASSERT_TRUE(waitFor([&] { return recheck->hasFocus(); }));
  ASSERT_TRUE(hands.key("space"));
  ASSERT_TRUE(waitFor([&] { return !screen->isVisible(); }));
  ASSERT_NE(waitNamed<QLineEdit>(window, QStringLiteral("用户名")), nullptr) << shownTexts(window);
  shoot(window, "update-required-lifted");
}

TEST_F(SettingsRoad, TheServersRefusalOfThisBuildCoversTheSignedInWindowAtOnce) {
  testserver::TestServer* server = useInProcessServer(R"({"blocked":false,"enabled":true})");
  ASSERT_NE(server, nullptr);
  Interface ui;
  QWidget* window = openWindow(ui, "erin");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("erin")));
  WindowDriver hands(window);
  QWidget* screen = window->findChild<QWidget*>("update-required");
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(screen->isVisible());

  // From now on the server refuses this build: the next call it serves (the settings window's
  // device list) answers 426, and its policy says blocked.
  server->SetClientPolicy(R"({"blocked":true,"enabled":true,"requiredBuild":"20"})");
  testserver::Fault refusal = testserver::Fault::Status("/v1/devices", 426);
  refusal.times = 1;
  server->AddFault(refusal);
  QWidget* settings = openSettingsWindow(hands, window);
  ASSERT_NE(settings, nullptr) << "no settings window";
  ASSERT_TRUE(waitFor([&] { return screen->isVisible(); })) << shownTexts(window);
  ASSERT_NE(waitNamed<QAbstractButton>(screen, QStringLiteral("立即更新")), nullptr);
  // The rail and the sections beneath can be neither reached nor read.
  EXPECT_EQ(findNamed<QAbstractButton>(window, QStringLiteral("通讯录")), nullptr);
  EXPECT_FALSE(ui::testing::accessibleNames(window).contains(QStringLiteral("通讯录")));
  bool refused = false;
  for (const testserver::LoggedRequest& request : server->Requests()) {
    if (request.method == "GET" && request.path == "/v1/devices") refused = true;
  }
  EXPECT_TRUE(refused);
  shoot(window, "update-required-signed-in");
}

TEST_F(SettingsRoad, AReleaseSignedWithAKeyTheCoreDoesNotHoldIsTheChecksError) {
  testserver::TestServer* server = useInProcessServer(R"({"blocked":false,"enabled":true})");
  ASSERT_NE(server, nullptr);
  // A well-formed manifest of build 20, signed with a key made here: the core trusts only its
  // built-in release key.
  const update::testing::Signer signer("test01");
  server->SetUpdateManifest(
      "linux", signer.Envelope(update::testing::ManifestFor(update::testing::MinimalPackage())));
  Interface ui;
  QWidget* window = openWindow(ui, "dave");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("dave")));
  WindowDriver hands(window);
  QWidget* settings = openSettingsWindow(hands, window);
  ASSERT_NE(settings, nullptr) << "no settings window";
  WindowDriver settingsHands(settings);
  auto* about = waitNamed<QAbstractButton>(settings, QStringLiteral("关于 Norvalet"));
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(settingsHands.click(about));
  auto* check = waitNamed<QAbstractButton>(settings, QStringLiteral("检查更新"));
  ASSERT_NE(check, nullptr);
  ASSERT_TRUE(settingsHands.click(check));
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("检查更新失败：")); }))
      << shownTexts(settings);
  // No release was offered, so no update dialog opened over the main window.
  EXPECT_EQ(window->findChild<QWidget*>("update-dialog"), nullptr);
  shoot(settings, "settings-about-check-refused");
}

// The sign-out buttons of the devices other than this computer ("退出登录 " and the device).
QList<QAbstractButton*> deviceSignOuts(QWidget* root) {
  QList<QAbstractButton*> found;
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->accessibleName().startsWith(QStringLiteral("退出登录 "))) {
      found << button;
    }
  }
  return found;
}

// The rows of the device list, counted by the state line each of them shows.
int deviceRows(QWidget* root) {
  int rows = 0;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    const QString text = label->text();
    if (label->isVisible() && (text == QStringLiteral("在线") || text == QStringLiteral("从未上线") ||
                               text.startsWith(QStringLiteral("最后在线 ")))) {
      ++rows;
    }
  }
  return rows;
}

TEST_F(SettingsRoad, ASecondDeviceOfTheAccountIsListedAndSignedOutFromTheSettingsWindow) {
  // The account's first device is a peer core; this computer links itself to it, which is only
  // the way in here (the link road is the onboarding's).
  const Json bob = startPeer();
  ASSERT_FALSE(bob.value("userId", "").empty()) << bob.dump();
  Interface ui;
  QWidget* window = openWindow(ui, "fresh");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  auto* entry = waitNamed<QAbstractButton>(window, QStringLiteral("用已登录的设备扫码登录"));
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  QTest::mouseClick(entry, Qt::LeftButton);
  auto* copy = waitNamed<QAbstractButton>(window, QStringLiteral("复制链接"));
  ASSERT_NE(copy, nullptr) << shownTexts(window);
  QTest::mouseClick(copy, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return findNamed<QAbstractButton>(window, QStringLiteral("重新复制链接")); }));
  const std::string offer = QGuiApplication::clipboard()->text().toStdString();
  const QString code = peerPreparesLink(offer);
  ASSERT_FALSE(code.isEmpty());
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, code); })) << shownTexts(window);
  ok(*peer_, "device.link.authorize", Json{{"platform", 3}, {"history", "all"}});
  auto* confirm = waitNamed<QAbstractButton>(window, QStringLiteral("两端一致，继续"));
  ASSERT_NE(confirm, nullptr) << shownTexts(window);
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); }, 120000)) << shownTexts(window);

  // The settings window lists this computer and the peer.
  QWidget* settings = openSettingsWindow(hands, window);
  ASSERT_NE(settings, nullptr) << "no settings window";
  WindowDriver settingsHands(settings);
  ASSERT_TRUE(waitFor([&] { return deviceSignOuts(settings).size() == 1; })) << shownTexts(settings);
  EXPECT_EQ(deviceRows(settings), 2) << shownTexts(settings);
  // The list is built anew whenever the core reports a device's name, which may come at any time
  // after the link and frees the buttons it showed: the peer's sign-out is found again after
  // every step that lets events run, and clicked with none between.
  const auto otherSignOut = [&]() -> QWidget* {
    const QList<QAbstractButton*> found = deviceSignOuts(settings);
    return found.size() == 1 ? found[0] : nullptr;
  };
  ASSERT_TRUE(scrollTo(settingsHands, settings, otherSignOut)) << shownTexts(settings);
  shoot(settings, "settings-two-devices");
  ASSERT_TRUE(scrollTo(settingsHands, settings, otherSignOut)) << shownTexts(settings);
  QWidget* other = otherSignOut();
  ASSERT_NE(other, nullptr) << shownTexts(settings);
  ASSERT_TRUE(settingsHands.click(other));

  // Signed out: the list the core reloads from the server holds this computer alone.
  ASSERT_TRUE(waitFor([&] { return deviceSignOuts(settings).isEmpty(); })) << shownTexts(settings);
  ASSERT_TRUE(waitFor([&] { return deviceRows(settings) == 1; })) << shownTexts(settings);
  shoot(settings, "settings-device-signed-out");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "");
}

// The update screens over the scripted core link, in a window of this process.
class UpdateScreens {
 public:
  UpdateScreens() : preferences(dir.filePath("preferences.json"), true), controller(link, preferences) {
    controller.processId = [] { return qint64(4242); };
    window.setWindowTitle(QStringLiteral("Norvalet"));
    window.resize(760, 620);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new QLabel(QStringLiteral("会话"));
    content->setAlignment(Qt::AlignCenter);
    ui::UpdatePromptDeps deps;
    deps.dialog.exit = [this](int code) { exits.push_back(code); };
    deps.debugSwitch = [] { return QString(); };
    deps.whatsNew.openUrl = [](const QUrl&) { return true; };
    deps.whatsNew.english = false;
    gate = new ui::UpdatePromptGate(controller, content, false, deps);
    column->addWidget(gate);
  }
  bool show() {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
  // The dark theme's surfaces, as the screens read their brightness from the palette.
  void darken() {
    window.setPalette(QPalette(QColor(0x22, 0x22, 0x22)));
    ui::testing::settle();
  }
  QWidget* dialog() {
    for (QWidget* shown : window.findChildren<QWidget*>(QStringLiteral("update-dialog"))) {
      if (shown->isVisible()) return shown;
    }
    return nullptr;
  }

  QTemporaryDir dir;
  ui::testing::FakeCoreLink link;
  ui::AppPreferences preferences;
  ui::UpdateController controller;
  QWidget window;
  ui::UpdatePromptGate* gate;
  std::vector<int> exits;
};

TEST_F(SettingsRoad, TheUpdateDialogOffersDownloadsWithProgressAndRestarts) {
  UpdateScreens screens;
  ASSERT_TRUE(screens.show());
  QWidget* window = &screens.window;
  WindowDriver hands(window);
  screens.link.respondWith("update.check", QJsonObject{{"available", true},
                                                       {"version", "0.02.03"},
                                                       {"build", 20},
                                                       {"size", 48'500'000},
                                                       {"notes", "会话列表滚动更顺滑；\n修复了若干已知问题。"}});
  screens.link.hold("update.download");
  screens.link.hold("update.apply");
  screens.controller.checkForUpdate(true);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = screens.dialog()) != nullptr; }));
  EXPECT_TRUE(showsLabelText(dialog, QStringLiteral("发现新版本 0.02.03")));
  EXPECT_TRUE(showsLabelText(dialog, QStringLiteral("大小：46.3 MB")));
  ASSERT_NE(findNamed<QAbstractButton>(dialog, QStringLiteral("以后再说")), nullptr);
  auto* now = findNamed<QAbstractButton>(dialog, QStringLiteral("立即更新"));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(ui::testing::accessibilityFaults(window).join("; ").toStdString(), "");
  shoot(window, "update-dialog-offer");
  screens.darken();
  shoot(window, "update-dialog-offer-dark");
  window->setPalette(QPalette());

  ASSERT_TRUE(hands.click(now));
  ASSERT_TRUE(waitFor([&] { return screens.link.heldCount() == 1; }));
  screens.link.emitEvent("update.progress",
                         QJsonObject{{"state", "downloading"}, {"received", 17'960'000}, {"total", 48'500'000}});
  ASSERT_TRUE(waitFor([&] { return showsLabelText(dialog, QStringLiteral("正在下载更新… 37%")); }))
      << shownTexts(dialog);
  EXPECT_TRUE(showsLabelText(dialog, QStringLiteral("正在更新")));
  EXPECT_EQ(ui::testing::accessibilityFaults(window).join("; ").toStdString(), "");
  shoot(window, "update-dialog-downloading");

  screens.link.answerHeld(0, QJsonObject{{"path", "/tmp/package"}});
  ASSERT_TRUE(waitFor([&] { return showsLabelText(dialog, QStringLiteral("正在应用更新…")); }))
      << shownTexts(dialog);
  ASSERT_TRUE(waitFor([&] { return screens.link.heldCount() == 1; }));
  screens.link.answerHeld(0, QJsonValue());
  ASSERT_TRUE(waitFor([&] { return showsLabelText(dialog, QStringLiteral("即将重启以完成更新")); }));
  shoot(window, "update-dialog-restarting");
  ASSERT_TRUE(waitFor([&] { return !screens.exits.empty(); }));
  EXPECT_EQ(screens.exits, std::vector<int>({0}));
  EXPECT_TRUE(screens.link.isClosed());
  // The notes wait for the next start.
  EXPECT_EQ(screens.preferences.values().pendingWhatsNew,
            (ui::PendingWhatsNew{"0.02.03", 20, "会话列表滚动更顺滑；\n修复了若干已知问题。"}));
}

TEST_F(SettingsRoad, ThePostponedOfferClosesByItsButtonAndEscapeClosesTheNextOne) {
  UpdateScreens screens;
  ASSERT_TRUE(screens.show());
  QWidget* window = &screens.window;
  WindowDriver hands(window);
  screens.link.respondWith("update.check",
                           QJsonObject{{"available", true}, {"version", "0.02.03"}, {"build", 20}});
  screens.controller.checkForUpdate(true);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = screens.dialog()) != nullptr; }));
  auto* later = findNamed<QAbstractButton>(dialog, QStringLiteral("以后再说"));
  ASSERT_NE(later, nullptr);
  ASSERT_TRUE(hands.click(later));
  ASSERT_TRUE(waitFor([&] { return screens.dialog() == nullptr; }));
  EXPECT_EQ(screens.preferences.values().dismissedBuild, std::optional<qint64>(20));
  // A manual check offers it again; the keyboard closes it.
  screens.controller.checkForUpdate(true);
  ASSERT_TRUE(waitFor([&] { return screens.dialog() != nullptr; }));
  ASSERT_TRUE(hands.key("Tab"));
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_TRUE(waitFor([&] { return screens.dialog() == nullptr; }));
}

TEST_F(SettingsRoad, WhatsNewShowsOnceAfterTheUpdateAndClosesByItsButton) {
  UpdateScreens screens;
  bool stored = false;
  // A named record: g++ 12 destroys a braced temporary inside co_await twice.
  std::optional<ui::PendingWhatsNew> record = ui::PendingWhatsNew{
      "0.02.03", ui::UpdateController::kCurrentBuild,
      "会话列表滚动更顺滑；\r\n· 设置移到单独的窗口，改动即时生效；\n- 修复了若干已知问题。"};
  [](ui::AppPreferences& preferences, std::optional<ui::PendingWhatsNew> pending,
     bool* done) -> QCoro::Task<> {
    co_await preferences.storePendingWhatsNew(std::move(pending));
    *done = true;
  }(screens.preferences, record, &stored);
  ASSERT_TRUE(waitFor([&] { return stored; }));
  ASSERT_TRUE(screens.show());
  QWidget* window = &screens.window;
  WindowDriver hands(window);
  // Not before the interface is ready.
  ui::testing::settle();
  EXPECT_EQ(window->findChild<QWidget*>("whats-new-card"), nullptr);
  screens.gate->setReady(true);
  QWidget* card = nullptr;
  ASSERT_TRUE(waitFor([&] {
    card = window->findChild<QWidget*>("whats-new-card");
    return card && card->isVisible();
  }));
  EXPECT_TRUE(showsLabelText(card, QStringLiteral("Norvalet 0.02.03")));
  EXPECT_TRUE(showsLabelText(card, QStringLiteral("你还可以在手机上使用 Norvalet")));
  EXPECT_EQ(ui::testing::accessibilityFaults(window).join("; ").toStdString(), "");
  shoot(window, "whats-new");
  screens.darken();
  shoot(window, "whats-new-dark");
  auto* close = findNamed<QAbstractButton>(card, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  // The card's layer deletes itself once closed, so the card is held weakly.
  QPointer<QWidget> cardShown(card);
  ASSERT_TRUE(hands.click(close));
  ASSERT_TRUE(waitFor([&] { return !cardShown || !cardShown->isVisible(); }));
  EXPECT_FALSE(screens.preferences.values().pendingWhatsNew.has_value());
}

}  // namespace
}  // namespace norvalet::desktop::e2e
