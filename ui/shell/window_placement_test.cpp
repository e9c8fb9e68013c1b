/*
 * Checks the fitting rules as a table of plain rectangles, then the full round trip through a file
 * in a temporary directory, with a fake window standing for the real one. Saving is triggered by
 * emitting closeRequested, the signal that placeAndRemember listens to. The last test covers the
 * window title, which follows the signed-in identity.
 */
#include "ui/shell/window_placement.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/fake_window_controller.h"
#include "ui/shell/app_host.h"

namespace norvalet::ui {
namespace {

// In the first row the area spans 0 to 1919, so its centre is 959; the 919 wide frame reaches 459
// to the left of it and starts at 500. Vertically, 539 less 401 gives 138.
TEST(WindowPlacementTest, TheWindowFitsTheAreaItOpensOn) {
  const QSize preferred(919, 803);
  const QSize minimum(700, 560);
  const struct {
    const char* what;
    std::optional<QRect> saved;
    QRect area;
    QRect frame;
    // The minimum expected back, which is smaller than the one passed in when the area is too low
    // for it.
    QSize minimum;
  } cases[] = {
      {"the default size centred", std::nullopt, QRect(0, 0, 1920, 1080), QRect(500, 138, 919, 803),
       minimum},
      {"a screen of 1600 by 1000 device pixels at scale 2", std::nullopt, QRect(0, 0, 800, 500),
       QRect(0, 0, 800, 500), QSize(700, 500)},
      {"a panel along the top", std::nullopt, QRect(0, 30, 1000, 770), QRect(40, 30, 919, 770),
       QSize(700, 560)},
      {"the saved place", QRect(100, 50, 1000, 700), QRect(0, 0, 1920, 1080),
       QRect(100, 50, 1000, 700), minimum},
      {"a saved place that hangs over the right edge moves in", QRect(1500, 50, 1000, 700),
       QRect(0, 0, 1920, 1080), QRect(920, 50, 1000, 700), minimum},
      {"a saved place off every screen opens centred", QRect(5000, 5000, 919, 803),
       QRect(0, 0, 1920, 1080), QRect(500, 138, 919, 803), minimum},
      {"a saved size larger than the screen shrinks", QRect(0, 0, 3000, 2000),
       QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), minimum},
      {"a saved size under the minimum grows", QRect(10, 10, 300, 200), QRect(0, 0, 1920, 1080),
       QRect(10, 10, 700, 560), minimum},
  };
  for (const auto& c : cases) {
    const WindowPlacement placement = fitWindow(c.saved, preferred, minimum, c.area);
    EXPECT_EQ(placement.frame, c.frame) << c.what;
    EXPECT_EQ(placement.minimum, c.minimum) << c.what;
    // Holds for each row whatever its expected frame says, so a mistaken row cannot hide a window
    // that sticks out.
    EXPECT_TRUE(c.area.contains(placement.frame)) << c.what;
  }
}

TEST(WindowPlacementTest, ThePlaceIsKeptAcrossStarts) {
  QTemporaryDir dir;
  const QString file = windowPlacementFile(dir.filePath("preferences.json"));
  EXPECT_EQ(file, dir.filePath("window-placement.json"));
  EXPECT_EQ(loadWindowPlacement(file), std::nullopt);
  {
    testing::FakeWindowController window;
    placeAndRemember(window, file, QSize(400, 300), QSize(200, 150));
    // No file exists yet, so the preferred size is used; the test's screen has to be at least that
    // large.
    EXPECT_EQ(window.rect.size(), QSize(400, 300));
    // The person moves and resizes it, then closes it.
    window.rect = QRect(30, 40, 500, 350);
    emit window.closeRequested();
  }
  EXPECT_EQ(loadWindowPlacement(file), QRect(30, 40, 500, 350));
  testing::FakeWindowController again;
  placeAndRemember(again, file, QSize(400, 300), QSize(200, 150));
  // The frame comes back unchanged only if the screen's free area reaches 530 by 390, the far
  // corner of the saved place.
  EXPECT_EQ(again.rect, QRect(30, 40, 500, 350));
  // A maximised window keeps the place it had before.
  again.rect = QRect(0, 0, 800, 600);
  again.maximizedState = true;
  // The handler returns before it saves, so the file keeps the frame from the first close.
  emit again.closeRequested();
  EXPECT_EQ(loadWindowPlacement(file), QRect(30, 40, 500, 350));
}

TEST(WindowPlacementTest, AFileThatIsNotAPlacementIsIgnored) {
  QTemporaryDir dir;
  const QString file = dir.filePath("window-placement.json");
  // The contents fail in different ways: the first does not parse, the second leaves width and
  // height at 0, and the third has a negative width.
  for (const QByteArray& content : {QByteArray("not json"), QByteArray("{\"x\":1}"),
                                    QByteArray("{\"x\":0,\"y\":0,\"width\":-5,\"height\":9}")}) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
    // Closing flushes the bytes to disk before the loader opens the same file.
    out.close();
    EXPECT_EQ(loadWindowPlacement(file), std::nullopt) << content.constData();
  }
}

TEST(WindowTitleTest, TheTitleNamesTheSignedInAccount) {
  testing::FakeScheduler clock;
  AppState state(clock);
  EXPECT_EQ(AppHost::windowTitle(state), "Norvalet");
  EXPECT_EQ(AppHost::windowTitle(state, "account2"), QString::fromUtf8("Norvalet — account2"));
  auto identity = std::make_shared<Identity>();
  identity->userId = "u1";
  identity->username = "alice";
  state.setIdentity(identity);
  EXPECT_EQ(AppHost::windowTitle(state), QString::fromUtf8("Norvalet — alice"));
  // The name passed in serves only while there is no identity; once one is set, its username wins.
  EXPECT_EQ(AppHost::windowTitle(state, "account2"), QString::fromUtf8("Norvalet — alice"));
}

}  // namespace
}  // namespace norvalet::ui
