// The searches and the favorites as a person meets them in the real window: the conversation
// list's search lands on a message deep in a long chat and tints it, the favorites find a card by
// the tag it shows, keep their way to the search, the categories and the note button at the
// smallest window, and say why a document's preview window cannot open.
#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <set>

#include "desktop/preview/preview_test_util.h"
#include "desktop/preview/web_engine_readiness.h"
#include "desktop/preview/webengine_preview.h"
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class ListSearchRoad : public WindowRoad {
 protected:
  // The peer sends all the texts one after the other without waiting between them; true once
  // the server has taken every one.
  bool peerSendsAll(const std::string& userId, const std::vector<std::string>& texts) {
    const Json conv = ok(*peer_, "conv.ensurePeer", Json{{"peerUserId", userId}});
    std::set<std::string> pending;
    for (const std::string& text : texts) {
      const Json staged =
          ok(*peer_, "chat.stageText", Json{{"convId", conv["convId"]}, {"text", text}});
      const std::string msgId = staged.value("msgId", "");
      ok(*peer_, "chat.transmit", Json{{"msgId", msgId}});
      pending.insert(msgId);
    }
    while (!pending.empty()) {
      const auto accepted = peer_->AwaitEvent(
          [&](const Json& e) {
            return e["n"] == "message.accepted" &&
                   pending.count(e["p"]["messageId"].get<std::string>()) > 0;
          },
          60s);
      if (!accepted) return false;
      pending.erase((*accepted)["p"]["messageId"].get<std::string>());
    }
    return true;
  }
};

// The bubble (the row's painted part) that holds the message text widget.
QWidget* bubbleOf(QWidget* text) {
  for (QWidget* widget = text; widget; widget = widget->parentWidget()) {
    if (QLatin1String(widget->metaObject()->className()) ==
        QLatin1String("norvalet::ui::MessageBubble")) {
      return widget;
    }
  }
  return nullptr;
}

// The colour the window's picture shows near the right edge of a peer's bubble, half way down,
// where the row's tint lies and the box (on the left) does not reach.
QColor besideTheBox(QWidget* window, QWidget* bubble) {
  const QImage picture = window->grab().toImage();
  const QPoint at =
      bubble->mapTo(window, QPoint(bubble->width() - 4, bubble->height() / 2)) *
      picture.devicePixelRatio();
  return picture.pixelColor(at);
}

// A message 463 messages back from the newest of 500, found by the list's search: its hit sits
// right under the field, and a click opens the chat with that message in view and tinted, far
// from the end, as the chat's own history search lands on it.
TEST_F(ListSearchRoad, AListHitLandsOnItsMessageInAChatOf500Highlighted) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  const QString wanted = QStringLiteral("meet at the lighthouse at nine");
  std::vector<std::string> texts;
  for (int i = 1; i <= 500; ++i) {
    texts.push_back(i == 37 ? wanted.toStdString() : "message " + std::to_string(i));
  }
  ASSERT_TRUE(peerSendsAll(aliceId, texts));
  ASSERT_TRUE(waitFor(
      [&] { return conversationRows(window).join(" ").contains(QStringLiteral("message 500")); },
      60000))
      << conversationRows(window).join(" | ").toStdString();

  auto* search = waitNamed<QLineEdit>(window, QStringLiteral("搜索会话、聊天记录、收藏与朋友圈"));
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(hands.click(search));
  ASSERT_TRUE(waitFor([&] { return search->hasFocus(); }));
  ASSERT_TRUE(hands.type(QStringLiteral("lighthouse")));
  QAbstractButton* hit = nullptr;
  ASSERT_TRUE(waitFor([&] { return (hit = hitWithText(window, wanted)) != nullptr; }))
      << shownTexts(window);
  ui::testing::settle();
  // No conversation's name matches: the group's header and its hit follow the field at once.
  QWidget* header = shownNamed(window, QStringLiteral("聊天记录"));
  ASSERT_NE(header, nullptr);
  const int fieldBottom = search->mapTo(window, QPoint(0, search->height())).y();
  const int headerTop = header->mapTo(window, QPoint(0, 0)).y();
  EXPECT_LE(headerTop - fieldBottom, 24) << "the header floats " << headerTop - fieldBottom;
  EXPECT_LE(hit->mapTo(window, QPoint(0, 0)).y(), headerTop + header->height() + 2);
  shoot(window, "search-list-hit-500");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "list search";

  ASSERT_TRUE(hands.click(hit));
  QWidget* text = nullptr;
  ASSERT_TRUE(waitFor([&] { return (text = messageText(window, wanted)) != nullptr; }))
      << shownTexts(window);
  QAbstractScrollArea* list = messageList(window);
  ASSERT_NE(list, nullptr);
  // In view: the whole text inside the list's viewport, once the scroll towards it has ended.
  const auto inView = [&] {
    text = messageText(window, wanted);
    if (!text) return false;
    const QRect viewport(list->viewport()->mapTo(window, QPoint(0, 0)), list->viewport()->size());
    const QRect box(text->mapTo(window, QPoint(0, 0)), text->size());
    return viewport.contains(box);
  };
  ASSERT_TRUE(waitFor(inView)) << "the located message is not in view";
  ui::testing::settle();
  ASSERT_TRUE(inView());
  EXPECT_GT(offsetOf(list), 1000) << "the chat stayed at its end";
  EXPECT_EQ(messageText(window, QStringLiteral("message 500")), nullptr)
      << "the newest message is still shown";
  // Tinted: beside its box the row is not the chat's background, which a neighbour shows there.
  QWidget* bubble = bubbleOf(text);
  ASSERT_NE(bubble, nullptr);
  QWidget* neighbour = bubbleOf(messageText(window, QStringLiteral("message 38")));
  ASSERT_NE(neighbour, nullptr);
  const QColor tinted = besideTheBox(window, bubble);
  const QColor plain = besideTheBox(window, neighbour);
  EXPECT_NE(tinted.rgb(), plain.rgb()) << tinted.name().toStdString();
  EXPECT_GT(tinted.blue() - tinted.red(), plain.blue() - plain.red())
      << "the accent's tint " << tinted.name().toStdString() << " on "
      << plain.name().toStdString();
  shoot(window, "search-list-landed-500");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

class FavoritesSearchRoad : public WindowRoad {
 protected:
  // alice's window registered, its favorites section shown with a note of each text written.
  QWidget* openFavorites(Interface& ui, const QStringList& notes) {
    QWidget* window = openWindow(ui, "alice");
    if (!window) return nullptr;
    WindowDriver hands(window);
    if (!ui.registerThroughForm(QStringLiteral("alice"))) {
      ADD_FAILURE() << shownTexts(window);
      return nullptr;
    }
    auto* section = waitNamed<QAbstractButton>(window, QStringLiteral("收藏"));
    if (!section || !hands.click(section)) return nullptr;
    for (const QString& note : notes) {
      writeNote(window, hands, note);
      if (::testing::Test::HasFatalFailure()) return nullptr;
    }
    return window;
  }
};

// The favorites' search field typed into from empty; true once the count line reads `count`.
bool searchFavorites(QWidget* window, const WindowDriver& hands, const QString& query,
                     const QString& count) {
  auto* search = waitNamed<QLineEdit>(window, QStringLiteral("搜索"));
  if (!search || !hands.click(search) || !waitFor([&] { return search->hasFocus(); })) return false;
  if (!hands.key("ctrl+a") || !hands.key("BackSpace")) return false;
  return waitFor([&] { return search->text().isEmpty(); }) && hands.type(query) && waitFor([&] { return search->text() == query; }) &&
         waitFor([&] { return showsLabelText(window, count); });
}

// A note tagged "greeting" is found by "#greeting", as its card shows the tag, also once the
// core's answer (which searches titles and bodies) is in, and a tag it does not have finds nothing.
// (The X server's keyboard types no Chinese; the tag's script makes no difference to the match.)
TEST_F(FavoritesSearchRoad, AFavoriteIsFoundByTheTagItsCardShows) {
  Interface ui;
  QWidget* window =
      openFavorites(ui, {QStringLiteral("good morning note"), QStringLiteral("shopping list")});
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const QString tagged = QStringLiteral("打开收藏：good morning note");
  const QString other = QStringLiteral("打开收藏：shopping list");
  ASSERT_NO_FATAL_FAILURE(tagFavorite(window, hands, QStringLiteral("greeting")));
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, QStringLiteral("#greeting")); }))
      << shownTexts(window);
  // The tag went to the card whose tag button came first; it is the one that shows it.
  QWidget* tagLine = nullptr;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == QStringLiteral("#greeting")) tagLine = label;
  }
  ASSERT_NE(tagLine, nullptr);
  QWidget* card = tagLine;
  while (card && !card->accessibleName().startsWith(QStringLiteral("打开收藏："))) {
    card = card->parentWidget();
  }
  ASSERT_NE(card, nullptr);
  const QString taggedName = card->accessibleName();
  const QString untaggedName = taggedName == tagged ? other : tagged;

  ASSERT_TRUE(searchFavorites(window, hands, QStringLiteral("#greeting"), QStringLiteral("1 项结果")))
      << shownTexts(window);
  // Past the search's delay and the core's answer, the card is still the one found.
  QTest::qWait(600);
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, QStringLiteral("1 项结果")); }));
  EXPECT_NE(findNamed<QAbstractButton>(window, taggedName), nullptr) << shownTexts(window);
  EXPECT_EQ(findNamed<QAbstractButton>(window, untaggedName), nullptr);
  shoot(window, "search-favorite-by-tag");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "favorites found by a tag";

  ASSERT_TRUE(searchFavorites(window, hands, QStringLiteral("#farewell"), QStringLiteral("0 项结果")))
      << shownTexts(window);
  QTest::qWait(600);
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("没有找到相关收藏")), nullptr)
      << shownTexts(window);
  ASSERT_TRUE(ui.closeAndTearDown());
}

// At the smallest window the favorites show one page at a time: the cards under the search
// field with a back arrow, which leads to the note button and the categories, and a category
// leads back to its cards.
TEST_F(FavoritesSearchRoad, FavoritesAtTheSmallestWindowHaveTheirWayBack) {
  Interface ui;
  QWidget* window = openFavorites(ui, {QStringLiteral("picnic list")});
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const QString card = QStringLiteral("打开收藏：picnic list");

  window->resize(700, 560);
  ASSERT_TRUE(waitFor([&] { return window->width() == 700 && window->height() == 560; }))
      << window->width() << "x" << window->height();
  // The section is built anew for the narrow layout and loads its cards again.
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("返回收藏分类")), nullptr)
      << shownTexts(window);
  ASSERT_TRUE(waitFor([&] {
    return !shownNamed(window, QStringLiteral("正在加载收藏")) &&
           findNamed<QAbstractButton>(window, card) != nullptr;
  })) << shownTexts(window);
  EXPECT_TRUE(showsLabelText(window, QStringLiteral("全部收藏")));
  EXPECT_EQ(findNamed<QAbstractButton>(window, QStringLiteral("写笔记")), nullptr);
  shoot(window, "search-favorites-smallest");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "smallest favorites";

  // The search stands above the cards.
  ASSERT_TRUE(searchFavorites(window, hands, QStringLiteral("picnic"), QStringLiteral("1 项结果")))
      << shownTexts(window);
  ASSERT_NE(waitNamed<QAbstractButton>(window, card), nullptr);
  shoot(window, "search-favorites-smallest-search");
  ASSERT_TRUE(hands.key("ctrl+a") && hands.key("BackSpace"));
  ASSERT_TRUE(waitFor([&] { return !showsLabelText(window, QStringLiteral("1 项结果")); }));

  // The way back: the note button and the categories, the cards gone meanwhile.
  auto* back = waitNamed<QAbstractButton>(window, QStringLiteral("返回收藏分类"));
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(hands.click(back));
  auto* note = waitNamed<QAbstractButton>(window, QStringLiteral("写笔记"));
  ASSERT_NE(note, nullptr) << shownTexts(window);
  auto* texts = waitNamed<QAbstractButton>(window, QStringLiteral("文字"));
  ASSERT_NE(texts, nullptr);
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("全部收藏")), nullptr);
  EXPECT_EQ(findNamed<QAbstractButton>(window, card), nullptr);
  shoot(window, "search-favorites-smallest-categories");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "smallest favorites' categories";

  // "写笔记" opens its composer from here.
  QWidget* composer = dialogFrom(hands, note, QStringLiteral("写笔记"));
  ASSERT_NE(composer, nullptr);
  auto* cancel = findNamed<QAbstractButton>(composer, QStringLiteral("取消"));
  ASSERT_NE(cancel, nullptr);
  ASSERT_TRUE(WindowDriver(composer).click(cancel));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(QStringLiteral("写笔记")) == nullptr; }));

  // A category leads to its cards, with the way back again.
  ASSERT_TRUE(hands.click(texts));
  ASSERT_NE(waitNamed<QAbstractButton>(window, card), nullptr) << shownTexts(window);
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, QStringLiteral("文字")); }));
  EXPECT_NE(findNamed<QAbstractButton>(window, QStringLiteral("返回收藏分类")), nullptr);
  EXPECT_EQ(findNamed<QAbstractButton>(window, QStringLiteral("写笔记")), nullptr);
  shoot(window, "search-favorites-smallest-text");
  ASSERT_TRUE(ui.closeAndTearDown());
}

// The web engine as the program starts it: as root it cannot, and a favorite document's card
// then says why, in the chat's words, before the favorites' own advice.
class FavoritesPreviewRoad : public WindowRoad {};

TEST_F(FavoritesPreviewRoad, AFavoriteDocumentSaysWhyItsPreviewWindowCannotOpen) {
  ASSERT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
      << "this road runs with the sandbox the program keeps";
  const std::optional<QString> blocker = webEngineBlocker(probeWebEngine(previewPageFolder(), {}));
  if (!blocker) GTEST_SKIP() << "the web engine starts here: the preview window opens";
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  const std::filesystem::path pdf = root_.path() / "peer-files" / "trains.pdf";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(pdf.parent_path().string())));
  writeTrainsPdf(QString::fromStdString(pdf.string()));
  ok(*peer_, "attachment.send",
     Json{{"filePath", pdf.string()}, {"kind", "file"}, {"peerUserId", aliceId}});
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(window, QStringLiteral("bob")); }))
      << conversationRows(window).join(" | ").toStdString();
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));

  // The file's message saved through its menu's "收藏".
  QWidget* card = nullptr;
  ASSERT_TRUE(waitFor([&] {
    QWidget* row = rowSaying(window, QStringLiteral("trains.pdf"));
    card = row ? row->findChild<QWidget*>(QStringLiteral("file-bubble")) : nullptr;
    return card != nullptr && card->isVisible();
  })) << shownTexts(window);
  ASSERT_TRUE(hands.moveTo(card) && hands.xdotool({"click", "3"}));
  QWidget* menu = nullptr;
  ASSERT_TRUE(waitFor([&] { return (menu = shownNamed(window, QStringLiteral("菜单"))); }));
  QWidget* save = nullptr;
  ASSERT_TRUE(waitFor([&] { return (save = shownNamed(menu, QStringLiteral("收藏"))); }));
  ASSERT_TRUE(hands.click(save));

  auto* section = waitNamed<QAbstractButton>(window, QStringLiteral("收藏"));
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(hands.click(section));
  QAbstractButton* saved = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (saved = findNamed<QAbstractButton>(window, QStringLiteral("打开收藏：trains.pdf")));
  })) << shownTexts(window);
  ASSERT_TRUE(hands.click(saved));
  const QString told = QStringLiteral("预览窗口打不开：") + *blocker +
                       QStringLiteral("。此文件暂不支持应用内预览，请使用「另存为」保存后查看。");
  ASSERT_TRUE(waitFor(
      [&] {
        return ui::testing::accessibleNames(window).join(QLatin1Char('|')).contains(told);
      },
      20000))
      << ui::testing::accessibleNames(window).join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(bannerFadedIn(window));
  shoot(window, "search-favorite-preview-told");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
