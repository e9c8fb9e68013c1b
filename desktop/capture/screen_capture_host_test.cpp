/*
 * Drives the host through its channel as the user interface would, letting the event loop settle
 * after each call. One test covers the calls answered at once, the other the life of a capture:
 * refused second jobs, failure on a screen change, and cancelling.
 */
#include "desktop/capture/screen_capture_host.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>

#include "testing/ui/channel_reply_print.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelValue;

TEST(ScreenCaptureHost, AnswersTheClipboardAndChecksJobs) {
  ui::ChannelHub hub;
  const std::unique_ptr<QObject> host = makeScreenCaptureHost(hub);
  ui::PlatformChannel* channel = hub.channel("com.ostrand.norvalet/screenshot");
  const auto call = [&](const QString& method, ChannelValue arguments = {}) {
    std::optional<ChannelReply> reply;
    channel->invoke(ui::ChannelSide::Interface, method, std::move(arguments),
                    [&reply](const ChannelReply& r) { reply = r; });
    ui::testing::settle();
    // A reply that never came becomes an error no expectation matches, so it shows up as a failed
    // comparison.
    return reply.value_or(ChannelReply::error("none", "no answer"));
  };

  const QByteArray png = ui::testing::pngOf({5, 4}, Qt::red);

  // The empty text and fragment must be missing from the map read back, not present as empty
  // strings.
  EXPECT_EQ(call("writeClipboard", ChannelValue::Map{{"png", png}, {"text", ""}, {"fragment", ""}}),
            ChannelReply::success());
  EXPECT_EQ(call("readClipboard"), ChannelReply::success(ChannelValue::Map{{"png", png}}));
  EXPECT_EQ(call("cancel"), ChannelReply::success()) << "nothing to cancel";
  const ChannelReply noImage =
      ChannelReply::error("invalid_arguments", QStringLiteral("缺少待编辑的 PNG 图片"));
  // A map around the picture is refused, as edit takes the bare bytes.
  EXPECT_EQ(call("edit", ChannelValue::Map{{"png", png}}), noImage);
  EXPECT_EQ(call("edit", QByteArray()), noImage);
  EXPECT_EQ(call("unknown"), ChannelReply::notImplemented());
  EXPECT_EQ(call("cancel"), ChannelReply::success()) << "still nothing to cancel";
}

TEST(ScreenCaptureHost, ACaptureIsOneJobAndAScreenChangeFailsIt) {
  ui::ChannelHub hub;
  // Declared after the hub and so destroyed before it: the host's destructor still uses the
  // channel.
  ScreenCaptureHost host(hub.channel("com.ostrand.norvalet/screenshot"),
                         *QGuiApplication::clipboard());
  ui::PlatformChannel* channel = hub.channel("com.ostrand.norvalet/screenshot");
  const auto start = [&](const QString& method, ChannelValue arguments = {}) {
    // Shared with the callback because a capture replies long after this lambda has returned.
    auto reply = std::make_shared<std::optional<ChannelReply>>();
    channel->invoke(ui::ChannelSide::Interface, method, std::move(arguments),
                    [reply](const ChannelReply& r) { *reply = r; });
    ui::testing::settle();
    return reply;
  };
  const ChannelReply busy = ChannelReply::error("capture_busy", QStringLiteral("已有截图正在进行"));
  auto first = start("capture");
  ASSERT_NE(host.captureOverlay(), nullptr);
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(*start("capture"), busy);
  EXPECT_EQ(*start("edit", ui::testing::pngOf({5, 4}, Qt::red)), busy);
  // Only the signal is raised and no screen is really added; the host listens to nothing more.
  emit qGuiApp->screenAdded(QGuiApplication::primaryScreen());
  ASSERT_TRUE(ui::testing::waitUntil([&] { return first->has_value(); }));
  EXPECT_EQ(**first, ChannelReply::error("capture_failed",
                                         QStringLiteral("显示器设置已变化，请重新截图。")));
  // The host stays busy until the overlay is destroyed, which can come after the reply, so the
  // next capture has to wait for this.
  EXPECT_TRUE(ui::testing::waitUntil([&] { return host.captureOverlay() == nullptr; }));

  // The channel's cancel ends the next one with nothing.
  auto second = start("capture");
  ASSERT_NE(host.captureOverlay(), nullptr);
  EXPECT_EQ(*start("cancel"), ChannelReply::success());
  ASSERT_TRUE(ui::testing::waitUntil([&] { return second->has_value(); }));
  EXPECT_EQ(**second, ChannelReply::success());
}

}  // namespace
}  // namespace norvalet::desktop
