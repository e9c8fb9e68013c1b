/*
 * Drives the clipboard functions inside one process, mostly through the channel answers, and
 * compares whole replies and the exact bytes of each format. The fixture empties the application's
 * clipboard before a test; a test then either offers hand-made formats and reads them, or writes
 * and inspects the resulting QMimeData. Refused writes are checked against content placed
 * beforehand, which has to survive.
 */
#include "desktop/capture/clipboard_transfer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "testing/ui/channel_reply_print.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelValue;

// Width and height differ, so a size check would notice them swapped. The colour is half
// transparent.
QImage testImage() {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 10, 128));
  return image;
}

// The temporary writer lives until the end of the statement, so the bytes are complete when the
// array is returned.
QByteArray pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return png;
}

// Holds the temporary folder, removed with the fixture after each test, and the helpers that fill
// and inspect the clipboard.
class ClipboardTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The clipboard belongs to the application and outlives a test, so content from the previous
    // one must go first.
    clipboard().clear();
  }
  QClipboard& clipboard() { return *QGuiApplication::clipboard(); }
  // Looked up anew on each call, since a write replaces the object; do not keep the reference
  // across one.
  const QMimeData& current() { return *clipboard().mimeData(); }
  // Returns the full path. The file is closed as the QFile goes out of scope, and its single byte
  // is enough, as only existence is checked.
  QString makeFile(const QString& name) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return file.fileName();
  }
  // Puts any mix of raw formats, URLs and a decoded image on the clipboard, as another program
  // might. Empty URLs or a null image add no format.
  void offer(std::initializer_list<std::pair<const char*, QByteArray>> formats,
             QList<QUrl> urls = {}, QImage image = {}) {
    // A plain pointer without a delete, because setMimeData takes ownership.
    auto* data = new QMimeData;
    for (const auto& [mime, bytes] : formats) data->setData(QString::fromLatin1(mime), bytes);
    if (!urls.isEmpty()) data->setUrls(urls);
    if (!image.isNull()) data->setImageData(image);
    clipboard().setMimeData(data);
  }

  QTemporaryDir dir;
};

// Each offer drops the format that won before, so the next in the order has to answer.
TEST_F(ClipboardTransfer, ReadTakesTheFirstOfFragmentFilesAndImage) {
  const QByteArray png = pngOf(testImage());
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt"));

  // The length 14 is given because the text holds a zero byte: 9 bytes of fragment, the zero, and
  // 4 bytes of "rest" that the reader must cut. The file and the PNG offered beside it must not
  // show in the reply.
  offer({{kComposerFragmentMime, QByteArray("<p>hi</p>\0rest", 14)}, {"image/png", png}}, {file});
  EXPECT_EQ(answerReadClipboard(clipboard()),
            ChannelReply::success(ChannelValue::Map{{"fragment", "<p>hi</p>"}}));

  // Without a zero byte the whole block is the fragment.
  offer({{kComposerFragmentMime, "whole"}});
  EXPECT_EQ(answerReadClipboard(clipboard()),
            ChannelReply::success(ChannelValue::Map{{"fragment", "whole"}}));

  // The web address has no local path, so an empty string stands in its place in the list.
  offer({{"image/png", png}}, {file, QUrl(QStringLiteral("https://example.org/x"))});
  EXPECT_EQ(answerReadClipboard(clipboard()),
            ChannelReply::success(
                ChannelValue::Map{{"files", ChannelValue::List{"/tmp/a b.txt", QString()}}}));

  offer({{"image/png", png}});
  EXPECT_EQ(answerReadClipboard(clipboard()),
            ChannelReply::success(ChannelValue::Map{{"png", png}}));

  // Plain text is not among the formats read, and this is a success with an empty map rather than
  // an error.
  offer({{"text/plain", "just text"}});
  EXPECT_EQ(answerReadClipboard(clipboard()), ChannelReply::success(ChannelValue::Map{}));
}

TEST_F(ClipboardTransfer, AnImageWithoutPngComesBackAsPng) {
  // Only a decoded image is offered, without any PNG bytes, so the reader has to encode it itself.
  offer({}, {}, testImage());
  const ChannelReply reply = answerReadClipboard(clipboard());
  ASSERT_TRUE(reply.isSuccess());
  const std::optional<QByteArray> png = reply.value().value("png").asBytes();
  ASSERT_TRUE(png);
  const QImage back = QImage::fromData(*png, "png");
  EXPECT_EQ(back.size(), QSize(4, 3));
}

// The cases follow the order of the checks: wrong argument shapes give invalid_arguments, while
// well-formed arguments that cannot be written give clipboard_failed.
TEST_F(ClipboardTransfer, WriteRefusesBadArgumentsWithoutTouchingTheClipboard) {
  const QByteArray png = pngOf(testImage());
  const QString file = makeFile(QStringLiteral("kept.txt"));
  // Builds the expected error reply, for the file cases as well as the image ones.
  const auto image = [](const char* code, const char* text) {
    return ChannelReply::error(QString::fromLatin1(code), QString::fromUtf8(text));
  };
  struct Case {
    const char* name;
    ChannelValue arguments;
    ChannelReply reply;
  };
  const std::vector<Case> cases = {
      {"not a map", ChannelValue("png"), image("invalid_arguments", "缺少图片数据")},
      {"no files", ChannelValue::Map{{"files", ChannelValue::List{}}},
       image("invalid_arguments", "文件剪贴板参数无效")},
      {"files not a list", ChannelValue::Map{{"files", file}},
       image("invalid_arguments", "文件剪贴板参数无效")},
      {"an empty path", ChannelValue::Map{{"files", ChannelValue::List{file, ""}}},
       image("invalid_arguments", "文件剪贴板参数无效")},
      {"a folder", ChannelValue::Map{{"files", ChannelValue::List{file, dir.path()}}},
       image("clipboard_failed", "无法写入文件剪贴板")},
      {"png without text or fragment", ChannelValue::Map{{"png", png}},
       image("invalid_arguments", "图片剪贴板参数无效")},
      {"png as text", ChannelValue::Map{{"png", "x"}, {"text", ""}, {"fragment", ""}},
       image("invalid_arguments", "图片剪贴板参数无效")},
      {"source not text",
       ChannelValue::Map{{"png", png}, {"text", ""}, {"fragment", ""}, {"sourcePath", 3}},
       image("invalid_arguments", "图片剪贴板参数无效")},
      {"bytes that are no image",
       ChannelValue::Map{{"png", QByteArray("nope")}, {"text", ""}, {"fragment", ""}},
       image("clipboard_failed", "无法写入图片剪贴板")},
      {"a deleted source",
       ChannelValue::Map{
           {"png", png}, {"text", ""}, {"fragment", ""}, {"sourcePath", dir.filePath("gone")}},
       image("clipboard_failed", "无法写入图片剪贴板")},
  };
  // The text placed before each case is the witness: a write that got through would change the
  // list of formats. The case name tells which row failed.
  for (const Case& c : cases) {
    offer({{"text/plain", "before"}});
    EXPECT_EQ(answerWriteClipboard(clipboard(), c.arguments), c.reply) << c.name;
    EXPECT_EQ(current().formats(), QStringList{QStringLiteral("text/plain")}) << c.name;
  }
}

TEST_F(ClipboardTransfer, WriteImageTable) {
  const QByteArray png = pngOf(testImage());
  const QString source = makeFile(QStringLiteral("shot one.png"));

  // Empty text and fragment satisfy the argument check but must add no format of their own, as the
  // checks below show.
  ASSERT_EQ(answerWriteClipboard(clipboard(),
                                 ChannelValue::Map{{"png", png}, {"text", ""}, {"fragment", ""}}),
            ChannelReply::success());
  EXPECT_EQ(current().data(QStringLiteral("image/png")), png) << "the caller's bytes unchanged";
  EXPECT_TRUE(current().hasImage());
  EXPECT_FALSE(current().hasText());
  EXPECT_FALSE(current().hasUrls());
  EXPECT_FALSE(current().hasFormat(QString::fromLatin1(kComposerFragmentMime)));

  // All optional parts at once. The space in the source's name makes the encoded URL differ from
  // the plain path, and the Chinese text shows that UTF-8 is kept.
  ASSERT_EQ(answerWriteClipboard(clipboard(), ChannelValue::Map{{"png", png},
                                                                {"text", "你好"},
                                                                {"fragment", "<b>片段</b>"},
                                                                {"sourcePath", source}}),
            ChannelReply::success());
  EXPECT_EQ(current().data(QStringLiteral("image/png")), png);
  EXPECT_EQ(current().text(), QStringLiteral("你好"));
  EXPECT_EQ(current().data(QStringLiteral("text/plain;charset=utf-8")), QString("你好").toUtf8());
  // The stored block is one byte longer than the fragment, for the closing zero.
  EXPECT_EQ(current().data(QString::fromLatin1(kComposerFragmentMime)),
            QString("<b>片段</b>").toUtf8() + '\0');
  EXPECT_EQ(current().urls(), QList<QUrl>{QUrl::fromLocalFile(source)});
  EXPECT_EQ(current().data(QString::fromLatin1(kGnomeCopiedFilesMime)),
            "copy\n" + QUrl::fromLocalFile(source).toEncoded());
  // What we wrote reads back as the fragment, the first of the formats.
  EXPECT_EQ(answerReadClipboard(clipboard()),
            ChannelReply::success(ChannelValue::Map{{"fragment", "<b>片段</b>"}}));
}

// Two paths show the separator: a newline stands before each URL and none after the last. The
// second name has a space, which is encoded in the URL and must be plain again when read back.
TEST_F(ClipboardTransfer, WriteFilesPutsEveryPathAsCopiedFiles) {
  const QString first = makeFile(QStringLiteral("a.txt"));
  const QString second = makeFile(QStringLiteral("b c.pdf"));
  ASSERT_EQ(answerWriteClipboard(clipboard(),
                                 ChannelValue::Map{{"files", ChannelValue::List{first, second}}}),
            ChannelReply::success());
  EXPECT_EQ(current().urls(),
            (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
  EXPECT_EQ(current().data(QString::fromLatin1(kGnomeCopiedFilesMime)),
            "copy\n" + QUrl::fromLocalFile(first).toEncoded() + '\n' +
                QUrl::fromLocalFile(second).toEncoded());
  EXPECT_EQ(answerReadClipboard(clipboard()),
            ChannelReply::success(ChannelValue::Map{{"files", ChannelValue::List{first, second}}}));
}

// Calls the writer directly, since these images would not come out of the decoding step. The PNG
// bytes can be empty, as the refusal comes before they are used.
TEST_F(ClipboardTransfer, ImagesOutsideTheBoundsAreRefused) {
  const QString none;
  EXPECT_FALSE(writeImageClipboard(clipboard(), QImage(), {}, none, {}, none));
  // One bit per pixel keeps this image of 100,010,000 pixels near 12.5 MB, where 32 bits would
  // need about 400 MB.
  EXPECT_FALSE(writeImageClipboard(clipboard(), QImage(10001, 10000, QImage::Format_Mono), {}, none,
                                   {}, none));
}

}  // namespace
}  // namespace norvalet::desktop
