// A new avatar as both sides meet it in the real window: the user changes the own picture through
// the crop dialog and sees it in the own card and on the rail, and the peer's core holds it; a
// peer's new picture reaches the user's conversation row, contacts row, contact card and
// bubbles. Each side is restarted once, and the pictures are where they were. The picture of each
// place is read from the window's own picture, at the avatar's centre.
#include <QFile>
#include <QImage>
#include <QListView>

#include "desktop/window_road_test_util.h"
#include "testing/ui/legibility_check.h"

namespace norvalet::desktop::e2e {
namespace {

// Solid pictures, so that any crop of them keeps their colour.
constexpr QRgb kAliceBlue = 0xFF3080C0;
constexpr QRgb kBobRed = 0xFFC05030;

// Near enough after a re-encoding and the smooth scaling of a drawn avatar.
bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 16 && std::abs(qGreen(a) - qGreen(b)) <= 16 &&
         std::abs(qBlue(a) - qBlue(b)) <= 16;
}

QString solidPicture(const std::filesystem::path& dir, const char* name, QRgb colour, int side) {
  const QString path = QString::fromStdString((dir / name).string());
  QImage picture(side, side, QImage::Format_RGB32);
  picture.fill(QColor::fromRgba(colour));
  return picture.save(path, "PNG") ? path : QString();
}

// The colour the window shows at a point of `widget` (its centre by default).
QRgb shownAt(QWidget* window, QWidget* widget, std::optional<QPoint> local = std::nullopt) {
  const QImage picture = window->grab().toImage();
  const QPoint at = widget->mapTo(window, local.value_or(widget->rect().center()));
  return picture.pixel(at * picture.devicePixelRatio());
}

// The centre of the avatar of the list row whose accessible text begins with `name`: a square of
// `side` that begins `left` from the row's left edge, centred in the row's height.
std::optional<QPoint> rowAvatarCentre(QListView* list, const QString& name, int left, int side) {
  if (!list || !list->model()) return std::nullopt;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    if (!index.data(Qt::AccessibleTextRole).toString().startsWith(name)) continue;
    const QRect box = list->visualRect(index);
    return QPoint(box.left() + left + side / 2, box.center().y());
  }
  return std::nullopt;
}

bool rowShows(QWidget* window, const QString& listName, const QString& name, int left, int side,
              QRgb colour) {
  auto* list = findNamed<QListView>(window, listName);
  const std::optional<QPoint> centre =
      list ? rowAvatarCentre(list, name, left, side) : std::nullopt;
  return centre && near(shownAt(window, list->viewport(), *centre), colour);
}

class AvatarRoad : public WindowRoad {
 protected:
  // The peer's core ended and started again on its own folder, signed in and connected.
  void restartPeer() {
    ASSERT_TRUE(peerChild_);
    peerChild_->CloseStdin();
    ASSERT_EQ(peerChild_->Wait(30s), 0) << peerChild_->Stderr();
    peer_.reset();
    auto child = Child::Start(peerOptions(root_.path() / "peer", url_, ca_));
    ASSERT_TRUE(child.has_value()) << child.error();
    peerChild_ = std::move(*child);
    notInterfaceCores.insert(peerChild_->pid());
    peer_ = std::make_unique<RpcPeer>(*peerChild_);
    ok(*peer_, "client.configure", Json{{"build", "19"}});
    const Json restored = ok(*peer_, "session.restore");
    ASSERT_TRUE(restored.value("registered", false)) << restored.dump();
    ok(*peer_, "session.login");
    ok(*peer_, "session.connect");
    ASSERT_TRUE(peer_->AwaitEvent(
        [](const Json& e) { return e["n"] == "conn.state" && e["p"]["state"] == "connected"; },
        60s));
  }

  // Whether the peer's core holds a picture of the user in this colour.
  bool peerHoldsPicture(const std::string& userId, QRgb colour) {
    ok(*peer_, "profile.refresh");
    const Json answer =
        ok(*peer_, "profile.assetPath", Json{{"kind", "avatar"}, {"userId", userId}});
    if (!answer.value("path", Json()).is_string()) return false;
    const QImage picture(QString::fromStdString(answer["path"].get<std::string>()));
    return !picture.isNull() && near(picture.pixel(picture.rect().center()), colour);
  }
};

TEST_F(AvatarRoad, TheOwnNewPictureShowsInTheCardAndOnTheRailAndReachesThePeer) {
  auto ui = std::make_unique<Interface>();
  QWidget* window = openWindow(*ui, "alice");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ui->registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui->identity()["userId"];
  const Json bob = startPeer();
  const std::string bobId = bob.value("userId", "");
  peerSends(aliceId, "你好，我是 bob");
  {
    WindowDriver hands(window);
    addFriendByUserId(hands, window, QString::fromStdString(bobId));
  }
  const QString picture = solidPicture(root_.path(), "blue.png", kAliceBlue, 800);
  ASSERT_FALSE(picture.isEmpty());
  {
    WindowDriver hands(window);
    auto* chats = waitNamed<QAbstractButton>(window, QStringLiteral("聊天"));
    ASSERT_NE(chats, nullptr);
    ASSERT_TRUE(hands.click(chats));
    QWidget* crop = openAvatarCrop(hands, window, picture);
    ASSERT_NE(crop, nullptr) << shownTexts(window);
    ASSERT_TRUE(confirmAvatarCrop(crop));
  }

  // The own card and the rail, in this window and in the next one on the same account.
  const auto ownPlacesShowIt = [&](QWidget* shown, const char* stage) {
    WindowDriver hands(shown);
    auto* rail = waitNamed<QAbstractButton>(shown, QStringLiteral("个人信息"));
    ASSERT_NE(rail, nullptr);
    EXPECT_TRUE(waitFor([&] { return near(shownAt(shown, rail), kAliceBlue); }))
        << stage << ": the rail's avatar";
    // The card may still be open from the change; the rail's avatar opens it otherwise.
    if (!findNamed<QAbstractButton>(shown, QStringLiteral("更换我的头像"))) {
      ASSERT_TRUE(hands.click(rail));
    }
    auto* card = waitNamed<QAbstractButton>(shown, QStringLiteral("更换我的头像"));
    ASSERT_NE(card, nullptr) << shownTexts(shown);
    QTest::qWait(300);  // the card's fade is over
    EXPECT_TRUE(waitFor([&] {
      auto* now = findNamed<QAbstractButton>(shown, QStringLiteral("更换我的头像"));
      return now && near(shownAt(shown, now), kAliceBlue);
    })) << stage
        << ": the own card keeps the initial";
    shoot(shown, QStringLiteral("avatar-own-") + QString::fromLatin1(stage));
    ASSERT_TRUE(hands.click(shown, QPoint(shown->width() - 40, shown->height() - 40)));
    ASSERT_TRUE(waitFor([&] {
      return findNamed<QAbstractButton>(shown, QStringLiteral("更换我的头像")) == nullptr;
    }));
  };
  ownPlacesShowIt(window, "changed");
  EXPECT_TRUE(waitFor([&] { return peerHoldsPicture(aliceId, kAliceBlue); }, 90000))
      << "bob's core has no picture of alice";

  // alice's window again, on the same account: the picture comes from the core's files.
  ASSERT_TRUE(ui->closeAndTearDown());
  ui = std::make_unique<Interface>();
  window = openWindow(*ui, "alice");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); })) << shownTexts(window);
  ownPlacesShowIt(window, "after-restart");

  // bob's core again: it still holds alice's picture.
  restartPeer();
  EXPECT_TRUE(waitFor([&] { return peerHoldsPicture(aliceId, kAliceBlue); }, 90000))
      << "bob's core lost alice's picture over its restart";
  ASSERT_TRUE(ui->closeAndTearDown());
  stopPeer();
}

TEST_F(AvatarRoad, APeersNewPictureShowsInItsRowsCardAndBubblesOnBothSidesOfARestart) {
  auto ui = std::make_unique<Interface>();
  QWidget* window = openWindow(*ui, "carol");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ui->registerThroughForm(QStringLiteral("carol"))) << shownTexts(window);
  const std::string carolId = ui->identity()["userId"];
  const Json bob = startPeer();
  const std::string bobId = bob.value("userId", "");
  {
    WindowDriver hands(window);
    addFriendByUserId(hands, window, QString::fromStdString(bobId));
  }
  peerSends(carolId, "这是我的新头像");
  const std::string picture = solidPicture(root_.path(), "red.png", kBobRed, 256).toStdString();
  ASSERT_FALSE(picture.empty());
  ok(*peer_, "profile.publishAvatar", Json{{"filePath", picture}});

  // The conversation row (a 36 square 12 from the row's edge), the bubble's avatar, the contacts
  // row (a 30 square 16 from the edge) and the contact's card.
  const auto bobsPlacesShowIt = [&](QWidget* shown, const char* stage) {
    WindowDriver hands(shown);
    auto* chats = waitNamed<QAbstractButton>(shown, QStringLiteral("聊天"));
    ASSERT_NE(chats, nullptr);
    ASSERT_TRUE(hands.click(chats));
    EXPECT_TRUE(waitFor(
        [&] {
          return rowShows(shown, QStringLiteral("会话列表"), QStringLiteral("bob"), 12, 36,
                          kBobRed);
        },
        90000))
        << stage << ": the conversation row keeps the initial";
    ASSERT_TRUE(openConversation(hands, shown, QStringLiteral("bob")));
    // The sender's avatar: a button into the profile card where the window offers one.
    QRgb seen = 0;
    EXPECT_TRUE(waitFor([&] {
      QWidget* face = shownNamed(shown, QStringLiteral("查看bob的资料"));
      if (!face) face = shownNamed(shown, QStringLiteral("bob 的头像"));
      if (!face) return false;
      seen = shownAt(shown, face);
      return near(seen, kBobRed);
    })) << stage
        << ": the bubble's avatar shows " << ui::testing::hexColour(seen).toStdString();
    shoot(shown, QStringLiteral("avatar-peer-chat-") + QString::fromLatin1(stage));
    auto* contacts = waitNamed<QAbstractButton>(shown, QStringLiteral("通讯录"));
    ASSERT_NE(contacts, nullptr);
    ASSERT_TRUE(hands.click(contacts));
    auto* list = waitNamed<QListView>(shown, QStringLiteral("联系人列表"));
    ASSERT_NE(list, nullptr) << ui::testing::accessibleNames(shown).join('|').toStdString();
    EXPECT_TRUE(waitFor([&] {
      return rowShows(shown, QStringLiteral("联系人列表"), QStringLiteral("bob"), 16, 30, kBobRed);
    })) << stage
        << ": the contacts row keeps the initial";
    const std::optional<QPoint> row = rowAvatarCentre(list, QStringLiteral("bob"), 16, 30);
    ASSERT_TRUE(row);
    ASSERT_TRUE(hands.click(list->viewport(), *row));
    EXPECT_TRUE(waitFor([&] {
      QWidget* face = shownNamed(shown, QStringLiteral("bob的头像"));
      return face && near(shownAt(shown, face), kBobRed);
    })) << stage
        << ": the contact's card";
    shoot(shown, QStringLiteral("avatar-peer-contacts-") + QString::fromLatin1(stage));
  };
  bobsPlacesShowIt(window, "published");

  // carol's window again, on the same account.
  ASSERT_TRUE(ui->closeAndTearDown());
  ui = std::make_unique<Interface>();
  window = openWindow(*ui, "carol");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); })) << shownTexts(window);
  bobsPlacesShowIt(window, "after-own-restart");

  // bob's core again, and then carol's: the window's core is ended and its supervisor starts
  // another, after which the window asks the new core for every picture.
  restartPeer();
  bobsPlacesShowIt(window, "after-peer-restart");
  const std::set<pid_t> cores = coreChildrenOf(::getpid());
  ASSERT_EQ(cores.size(), 1u);
  ::kill(*cores.begin(), SIGKILL);
  ASSERT_TRUE(waitFor([&] {
    const std::set<pid_t> now = coreChildrenOf(::getpid());
    return now.size() == 1 && *now.begin() != *cores.begin();
  })) << "no new core";
  bobsPlacesShowIt(window, "after-core-restart");
  ASSERT_TRUE(ui->closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
