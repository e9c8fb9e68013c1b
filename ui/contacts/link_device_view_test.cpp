/*
 * Walks LinkDeviceView through its stages by answering its asynchronous calls by hand, and checks
 * the code spacing and the QR image on their own. Each action has its own queue of held calls, so
 * an index counts the calls of that action alone. The order of answers matters: the view asks for
 * the code only after its offer has been answered, and for the adoption only after the user
 * confirms. Leaving merely raises a counter, so the view can still be examined afterwards.
 */
#include "ui/contacts/link_device_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "testing/ui/accessibility_walk.h"
#include "ui/contacts/contacts_test_util.h"
#include "ui/contacts/qr_code.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// LinkStart holds the link, the code and the error in that order; each of these helpers fills one
// and leaves the others empty.
LinkStart offer(QString qr) { return LinkStart{std::move(qr), std::nullopt, std::nullopt}; }
LinkStart codeOf(QString code) { return LinkStart{std::nullopt, std::move(code), std::nullopt}; }
LinkStart failure(QString text) { return LinkStart{std::nullopt, std::nullopt, std::move(text)}; }

class LinkDeviceViewTest : public ::testing::Test {
 protected:
  LinkDeviceViewTest() { EXPECT_TRUE(AppIconGlyphs::load()); }

  DeviceLinkActions actions() {
    DeviceLinkActions out;
    out.beginDeviceLink = [this] { return begins.next(); };
    out.awaitDeviceLink = [this] { return awaits.next(); };
    out.adoptDeviceLink = [this] { return adopts.next(); };
    out.cancelDeviceLink = [this] { return cancels.next(); };
    return out;
  }
  // The view starts its run from the event loop, so it is settle() that lets the first begin call
  // happen before open() returns. A second open() replaces the earlier view.
  void open(DeviceLinkActions given) {
    view = std::make_unique<LinkDeviceView>(std::move(given), QStringLiteral("扫码登入"),
                                            QStringLiteral("用已登录的设备扫描"),
                                            [this] { ++leaves; });
    view->resize(600, 800);
    view->show();
    settle();
  }
  void press(const char* label) {
    QAbstractButton* button = view->button(QString::fromUtf8(label));
    // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_NE(button, nullptr) << label;
    button->click();
    settle();
  }

  HeldCalls<LinkStart> begins;
  HeldCalls<LinkStart> awaits;
  HeldCalls<std::optional<QString>> adopts;
  HeldCalls<void> cancels;
  int leaves = 0;
  // Declared last so that it is destroyed before the queues and the counter its callbacks use.
  std::unique_ptr<LinkDeviceView> view;
};

// Length alone decides: "abcdef" is split although it has no digits, and the empty code stays
// empty.
TEST(LinkCodeTest, SixCharactersAreSpacedAndOthersStayAsTheyAre) {
  const std::pair<const char*, const char*> cases[] = {{"123456", "123 456"},
                                                       {"12345", "12345"},
                                                       {"1234567", "1234567"},
                                                       {"", ""},
                                                       {"abcdef", "abc def"}};
  for (const auto& [code, shown] : cases) {
    EXPECT_EQ(spacedLinkCode(QString::fromLatin1(code)), QString::fromLatin1(shown)) << code;
  }
}

// A QR code of version v has 17 + 4v modules a side, so version 15 has 77 and version 16 has 81.
// Modules are whole pixels: 320 / 77 gives 4 and a side of 308. For 81 the quotient falls below 4,
// yet 4 is kept as the least size, so the side of 324 exceeds the 320 asked for.
TEST(QrCodeTest, ModuleSizesAndTheBlankSquare) {
  struct Case {
    int bytes;
    int modules;
    int side;
  } const cases[] = {
      {500, 77, 308},  // version 15
      {560, 81, 324},  // version 16: 320 / 81 is below 4
  };
  for (const Case& c : cases) {
    QrCodeImage image(QString(c.bytes, QLatin1Char('a')), 320);
    EXPECT_EQ(image.modules(), c.modules);
    EXPECT_EQ(image.drawingSide(), c.side);
    // The 32 extra pixels are a quiet zone of 16 on each side.
    EXPECT_EQ(image.width(), c.side + 32);
  }
  // Empty text encodes nothing but keeps the full square, 320 + 32 = 352, so the centre tested
  // below is at 176.
  QrCodeImage blank(QString(), 320);
  EXPECT_FALSE(blank.encoded());
  EXPECT_EQ(blank.drawingSide(), 320);
  EXPECT_EQ(blank.size(), QSize(352, 352));
  QImage painted(blank.size(), QImage::Format_RGB32);
  blank.render(&painted);
  EXPECT_EQ(painted.pixelColor(176, 176), QColor(Qt::white));
  // The finder pattern's corner is dark, at the quiet zone's edge.
  QrCodeImage small(QStringLiteral("norvalet-link:1:abc"), 320);
  QImage drawn(small.size(), QImage::Format_RGB32);
  small.render(&drawn);
  // Just inside the 16-pixel quiet zone, where the first dark module begins; (8, 8) lies within
  // the zone.
  EXPECT_EQ(drawn.pixelColor(17, 17), QColor(Qt::black));
  EXPECT_EQ(drawn.pixelColor(8, 8), QColor(Qt::white));
  // 320 / 21 is a little over 15, rounded down.
  EXPECT_EQ(qrModuleSize(21, 320), 15);
  // 2953 bytes is the most that the largest QR code, version 40 at the lowest error correction,
  // can hold; one more has to be refused.
  EXPECT_FALSE(encodeQr(QString(2954, QLatin1Char('a'))));
  EXPECT_TRUE(encodeQr(QString(2953, QLatin1Char('a'))));
}

TEST_F(LinkDeviceViewTest, TheWholeRoadToAdopting) {
  open(actions());
  EXPECT_EQ(view->stage(), LinkStage::preparing);
  ASSERT_EQ(begins.count(), 1);
  begins.answer(0, offer(QStringLiteral("norvalet-link:1:offer")));
  EXPECT_EQ(view->stage(), LinkStage::waiting);
  ASSERT_NE(view->qrCode(), nullptr);
  EXPECT_TRUE(view->qrCode()->encoded());
  EXPECT_EQ(testing::accessibilityFaults(view.get()).join("\n").toStdString(), "");
  const QStringList names = testing::accessibleNames(view.get());
  for (const char* label : {"扫码登入", "复制链接", "取消", "等待对方扫码…"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(label))) << label;
  }
  // Copying redraws the body but does not restart the run: below there is still just one await
  // call, and its answer still counts.
  press("复制链接");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("norvalet-link:1:offer"));
  EXPECT_TRUE(view->copied());
  EXPECT_NE(view->button(QStringLiteral("重新复制链接")), nullptr);

  ASSERT_EQ(awaits.count(), 1);
  awaits.answer(0, codeOf(QStringLiteral("123456")));
  EXPECT_EQ(view->stage(), LinkStage::confirming);
  EXPECT_TRUE(testing::accessibleNames(view.get()).contains(QStringLiteral("123 456")));
  press("两端一致，继续");
  EXPECT_EQ(view->stage(), LinkStage::adopting);
  // The confirm button goes with its stage, so the adoption cannot be asked for twice.
  EXPECT_EQ(view->button(QStringLiteral("两端一致，继续")), nullptr);
  EXPECT_EQ(adopts.count(), 1);
  // A text from the adoption is a refusal and is shown as it came.
  adopts.answer(0, QStringLiteral("对方拒绝了"));
  EXPECT_EQ(view->stage(), LinkStage::failed);
  EXPECT_EQ(view->errorText(), QStringLiteral("对方拒绝了"));
}

TEST_F(LinkDeviceViewTest, RetryResetsTheErrorAndTheCopiedFlag) {
  open(actions());
  begins.answer(0, offer(QStringLiteral("x")));
  press("复制链接");
  awaits.answer(0, failure(QStringLiteral("链接已过期")));
  EXPECT_EQ(view->stage(), LinkStage::failed);
  // The second begin call stays unanswered, which holds the view at preparing and shows that the
  // error and the copied flag are reset before the new offer arrives.
  press("重新生成二维码");
  EXPECT_EQ(view->stage(), LinkStage::preparing);
  EXPECT_TRUE(view->errorText().isEmpty());
  EXPECT_FALSE(view->copied());
  EXPECT_EQ(begins.count(), 2);
}

// Cancelling outdates the run at once but leaves only when the core has answered. The late offer
// therefore changes no stage and sets off no await call.
TEST_F(LinkDeviceViewTest, CancelWhileBeginIsPendingDropsTheAnswerAndLeavesAfterTheCancel) {
  open(actions());
  press("取消");
  EXPECT_EQ(cancels.count(), 1);
  EXPECT_EQ(leaves, 0) << "the leave waits for the cancel to return";
  cancels.answer(0);
  EXPECT_EQ(leaves, 1);
  begins.answer(0, offer(QStringLiteral("late")));
  EXPECT_EQ(view->stage(), LinkStage::preparing);
  EXPECT_EQ(awaits.count(), 0);
}

TEST_F(LinkDeviceViewTest, AbsentActionsFailAtOnceAndClosingDoesNotCancel) {
  open(DeviceLinkActions{});
  EXPECT_EQ(view->stage(), LinkStage::failed);
  EXPECT_EQ(view->errorText(), QStringLiteral("核心进程还没起来，请稍后再试。"));

  // The first view had no actions and made no calls, so count() - 1 picks the begin call of this
  // second one.
  open(actions());
  begins.answer(begins.count() - 1, offer(QStringLiteral("x")));
  // Closes the view while its await call is pending. The answer below resumes a coroutine whose
  // view is gone, and it must end without touching it.
  view.reset();
  awaits.answer(0, codeOf(QStringLiteral("123456")));
  EXPECT_EQ(cancels.count(), 0);
}

TEST_F(LinkDeviceViewTest, AnOfferTooLongForAQrCodeFailsClearlyAndCanStillBeCopied) {
  open(actions());
  // 3000 bytes are more than the 2953 a QR code can hold, so the offer itself is good but cannot
  // be drawn.
  const QString longOffer(3000, QLatin1Char('z'));
  begins.answer(0, offer(longOffer));
  EXPECT_EQ(view->stage(), LinkStage::failed);
  EXPECT_TRUE(view->errorText().contains(QStringLiteral("太长")));
  press("复制链接");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), longOffer);
  // The other device can still use the pasted link: its answer moves on to the code.
  ASSERT_EQ(awaits.count(), 1);
  awaits.answer(0, codeOf(QStringLiteral("654321")));
  EXPECT_EQ(view->stage(), LinkStage::confirming);
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

TEST_F(LinkDeviceViewTest, TheConfirmationCodeHasTheHeightOfItsLargeFace) {
  open(actions());
  begins.answer(0, offer("norvalet-link:1"));
  awaits.answer(0, codeOf("123456"));
  ASSERT_EQ(view->stage(), LinkStage::confirming);
  QLabel* code = nullptr;
  for (QLabel* label : view->findChildren<QLabel*>()) {
    // Bodies replaced by a rebuild are hidden and may still await deletion, so only a visible
    // label belongs to the present stage.
    if (label->isVisible() && label->text() == "123 456") code = label;
  }
  ASSERT_NE(code, nullptr);
  // Compares the height the layout really gave with that of the label's own font; anything less
  // would cut the digits off.
  EXPECT_GE(code->height(), QFontMetrics(code->font()).height());
}

}  // namespace
}  // namespace norvalet::ui
