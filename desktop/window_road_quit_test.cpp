// A person closes the real window while something is still under way: a voice message's
// transcription that the recognition program never finishes, and an update that is downloading
// with the update dialog open. The caption's close ends the window, its core and every program
// the window started, and nothing waits for the work that was pending.
//
// The road runs from a folder of its own (see desktop/CMakeLists.txt): the recognition program
// beside it there takes a request and never answers, and core/norvalet-core is a relay in front
// of the real core that offers a release and keeps its download running.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <fstream>

#include "desktop/message_menu_road_test_util.h"
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

QString besideThisProgram(const QString& name) {
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Gone: no such process, or one that has ended and waits only to be reaped.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool allGone(const std::set<pid_t>& pids) {
  return std::all_of(pids.begin(), pids.end(), processGone);
}

// The process ids the busy recognition program wrote, one a line.
std::set<pid_t> standInPids(const std::filesystem::path& file) {
  std::set<pid_t> pids;
  std::ifstream lines(file);
  for (int pid; lines >> pid;) pids.insert(pid);
  return pids;
}

class QuitRoad : public WindowRoad {
 protected:
  void SetUp() override {
    WindowRoad::SetUp();
    ASSERT_TRUE(QFileInfo(besideThisProgram(QStringLiteral("core/norvalet-core"))).isExecutable())
        << "the quit road runs from its own folder, beside its stand-in programs";
  }
  void TearDown() override {
    qunsetenv("NORVALET_ROAD_STAND_IN_PIDS");
    qunsetenv("NORVALET_ROAD_REAL_CORE");
    WindowRoad::TearDown();
  }
  // The caption's close, clicked as a person clicks it; true once the window is closed for good
  // and none of its cores, nor any of `others`, is left.
  bool closeByCaption(Interface& ui, QWidget* window, const std::set<pid_t>& others,
                      const char* what) {
    auto* close = findNamed<QAbstractButton>(window, QStringLiteral("关闭"));
    if (!close) {
      ADD_FAILURE() << "no close button: " << shownTexts(window);
      return false;
    }
    QElapsedTimer closing;
    closing.start();
    if (!WindowDriver(window).click(close)) return false;
    if (!waitFor([&] { return ui.window->window().isClosedForGood(); })) {
      ADD_FAILURE() << "the window stays";
      return false;
    }
    if (!waitFor([&] { return coreChildrenOf(::getpid()).empty() && allGone(others); })) {
      ADD_FAILURE() << "stayed: " << coreChildrenOf(::getpid()).size() << " cores, "
                    << std::count_if(others.begin(), others.end(),
                                     [](pid_t pid) { return !processGone(pid); })
                    << " of the window's programs";
      return false;
    }
    std::cout << what << ": the window, its core and its programs ended " << closing.elapsed()
              << " ms after the click" << std::endl;
    return true;
  }
};

TEST_F(QuitRoad, AQuitWhileAVoiceMessageIsTranscribedEndsTheRecognitionProgramToo) {
  const auto pidFile = root_.path() / "stand-in-pids";
  qputenv("NORVALET_ROAD_STAND_IN_PIDS", QByteArray::fromStdString(pidFile.string()));
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  const auto files = root_.path() / "peer-files";
  std::filesystem::create_directories(files);
  const std::filesystem::path voice = files / "hello.m4a";
  ASSERT_TRUE(writeVoiceClip(voice));
  ok(*peer_, "attachment.sendVoice",
     Json{{"peerUserId", aliceId},
          {"filePath", voice.string()},
          {"durationMs", 3000},
          {"waveform", "AAgQIEBggKDA4P8="}});
  ASSERT_TRUE(waitFor([&] { return conversationRows(window).filter("bob").size() == 1; }))
      << conversationRows(window).join(" | ").toStdString();
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  const QString kVoice = QStringLiteral("语音 3 秒");
  ASSERT_TRUE(waitFor([&] { return tileIn(window, kVoice, QStringLiteral("voice-bubble")); }))
      << ui::testing::accessibleNames(window).join('|').toStdString();

  QWidget* menu = rightClickOn(hands, window, kVoice, QStringLiteral("voice-bubble"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("转文字")));
  ASSERT_TRUE(waitFor([&] {
    return ui::testing::accessibleNames(window).contains(QStringLiteral("正在转文字…"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  std::set<pid_t> recognition;
  ASSERT_TRUE(waitFor([&] { return !(recognition = standInPids(pidFile)).empty(); }))
      << "the recognition program was not started";
  EXPECT_FALSE(allGone(recognition));
  shoot(window, "quit-road-transcribing");

  ASSERT_TRUE(closeByCaption(ui, window, {}, "quit while a voice message is transcribed"));
  // The program's way out: the hosts torn down, then the window with everything it holds.
  ui.window->teardown();
  ui.window.reset();
  EXPECT_TRUE(waitFor([&] { return allGone(recognition); })) << "the recognition program stayed";
  stopPeer();
}

TEST_F(QuitRoad, AQuitWithTheUpdateDialogOpenOverARunningDownloadEndsTheWindowAndItsCore) {
  useAccountEnvironment(root_.path() / "dave", url_, ca_);
  qputenv("NORVALET_ROAD_REAL_CORE", NORVALET_CORE_PROGRAM);
  qputenv("NORVALET_CORE_BIN", besideThisProgram(QStringLiteral("core/norvalet-core")).toLocal8Bit());
  Interface ui;
  ASSERT_TRUE(ui.start());
  QWidget* window = ui.root();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("dave"))) << shownTexts(window);
  WindowDriver hands(window);

  // The window's own first check, half a minute after its start, finds the release.
  const auto shownDialog = [&]() -> QWidget* {
    for (QWidget* shown : window->findChildren<QWidget*>(QStringLiteral("update-dialog"))) {
      if (shown->isVisible()) return shown;
    }
    return nullptr;
  };
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = shownDialog()) != nullptr; }, 120000))
      << shownTexts(window);
  ASSERT_TRUE(waitFor([&] { return showsLabelText(dialog, QStringLiteral("发现新版本 0.02.03")); }))
      << shownTexts(dialog);
  auto* now = findNamed<QAbstractButton>(dialog, QStringLiteral("立即更新"));
  ASSERT_NE(now, nullptr) << shownTexts(dialog);
  shoot(window, "quit-road-update-offer");
  ASSERT_TRUE(hands.click(now));
  ASSERT_TRUE(waitFor([&] { return showsLabelText(dialog, QStringLiteral("正在下载更新… 37%")); }))
      << shownTexts(dialog);
  shoot(window, "quit-road-update-downloading");

  // The relay is the window's core; the real core runs behind it.
  const std::set<pid_t> relays = coreChildrenOf(::getpid());
  ASSERT_EQ(relays.size(), 1u);
  const std::set<pid_t> cores = coreChildrenOf(*relays.begin());
  ASSERT_EQ(cores.size(), 1u);
  ASSERT_TRUE(closeByCaption(ui, window, cores, "quit with the update dialog downloading"));
  ui.window->teardown();
  ui.window.reset();
  for (QWidget* widget : QApplication::allWidgets()) {
    EXPECT_NE(widget->objectName(), QStringLiteral("update-dialog")) << "the dialog stayed";
  }
}

}  // namespace
}  // namespace norvalet::desktop::e2e
