/*
 * Turns the screenshot channel's calls into coroutines with typed results. Images returned by a
 * capture or an edit are stored as drafts, clipboard content is packed into channel maps, and
 * encodePng makes PNG bytes from an image file. An error reply becomes an exception through
 * channelValueOrThrow. Nothing is kept between calls: what the links point to must stay valid
 * until the task has ended.
 */
#include "ui/bridges/native_screenshot.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <exception>

#include "ui/composer/rich_composer_drafts.h"

namespace norvalet::ui {

namespace {

// The answer's bytes stored as a draft image; nothing for null or empty bytes.
QCoro::Task<std::optional<QString>> storeAnswer(RichComposerDrafts* drafts, ChannelValue value) {
  const QByteArray bytes = value.asBytes().value_or(QByteArray());
  if (bytes.isEmpty()) co_return std::nullopt;
  co_return co_await drafts->writeImage(bytes);
}

// The arguments are built outside the coroutines: brace lists held across a suspension are
// miscompiled by some compilers.
ChannelValue imageArgument(const QByteArray& png, const QString& text, const QString& fragment,
                           const std::optional<QString>& sourcePath) {
  ChannelValue::Map map{{QStringLiteral("png"), ChannelValue(png)},
                        {QStringLiteral("text"), ChannelValue(text)},
                        {QStringLiteral("fragment"), ChannelValue(fragment)}};
  // Without a source path the key is left out, not sent as null.
  if (sourcePath) map[QStringLiteral("sourcePath")] = ChannelValue(*sourcePath);
  return ChannelValue(std::move(map));
}

// Goes to the same channel method as an image does; the "files" key in place of "png", "text" and
// "fragment" marks the difference. The order of the paths is kept.
ChannelValue filesArgument(const QStringList& paths) {
  ChannelValue::List files;
  for (const QString& path : paths) files.push_back(ChannelValue(path));
  return ChannelValue(ChannelValue::Map{{QStringLiteral("files"), ChannelValue(std::move(files))}});
}

}  // namespace

QCoro::Task<std::optional<QString>> NativeScreenshot::capture(NativeScreenshotLinks links,
                                                              bool hideWindow) {
  bool hidden = false;
  // A window that was already hidden is not touched, so it is not shown afterwards either.
  if (hideWindow && links.window->isVisible()) {
    links.window->hide();
    hidden = true;
    // Gives the window time to leave the screen; without the pause it could appear in the picture.
    co_await links.scheduler->sleep(kHideBeforeCapture);
  }
  std::optional<ChannelValue> value;
  std::exception_ptr failure;
  try {
    value = channelValueOrThrow(
        co_await links.channel->call(ChannelSide::Interface, QStringLiteral("capture")));
  } catch (...) {
    // Held back so that the window is shown and focused again before the caller sees the error.
    failure = std::current_exception();
  }
  if (hidden) {
    links.window->show();
    links.window->focus();
  }
  if (failure) std::rethrow_exception(failure);
  // The value is set here, because a call that left it empty has been rethrown above.
  co_return co_await storeAnswer(links.drafts, *value);
}

QCoro::Task<std::optional<QString>> NativeScreenshot::edit(NativeScreenshotLinks links,
                                                           QByteArray png) {
  const ChannelValue value = channelValueOrThrow(co_await links.channel->call(
      ChannelSide::Interface, QStringLiteral("edit"), ChannelValue(png)));
  co_return co_await storeAnswer(links.drafts, value);
}

QCoro::Task<void> NativeScreenshot::cancel(NativeScreenshotLinks links) {
  channelValueOrThrow(
      co_await links.channel->call(ChannelSide::Interface, QStringLiteral("cancel")));
}

QCoro::Task<std::optional<ChannelValue>> NativeScreenshot::readClipboard(
    NativeScreenshotLinks links) {
  ChannelValue value = channelValueOrThrow(
      co_await links.channel->call(ChannelSide::Interface, QStringLiteral("readClipboard")));
  // An answer that is not a map counts as nothing, so a returned value can be read as a map.
  if (!value.asMap()) co_return std::nullopt;
  co_return value;
}

QCoro::Task<void> NativeScreenshot::writeClipboard(NativeScreenshotLinks links, QByteArray png,
                                                   QString text, QString fragment,
                                                   std::optional<QString> sourcePath) {
  ChannelValue arguments = imageArgument(png, text, fragment, sourcePath);
  channelValueOrThrow(co_await links.channel->call(
      ChannelSide::Interface, QStringLiteral("writeClipboard"), std::move(arguments)));
}

QCoro::Task<void> NativeScreenshot::writeFilesClipboard(NativeScreenshotLinks links,
                                                        QStringList paths) {
  ChannelValue arguments = filesArgument(paths);
  channelValueOrThrow(co_await links.channel->call(
      ChannelSide::Interface, QStringLiteral("writeClipboard"), std::move(arguments)));
}

// Decodes and encodes again, so any format Qt can read comes out as PNG; of an animation only the
// first frame is taken. Runs synchronously on the caller's thread.
QByteArray NativeScreenshot::encodePng(const QString& path) {
  QImageReader reader(path);
  const QImage frame = reader.read();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The order matters: an unreadable image stops the chain before anything is encoded. A failed
  // encoding throws the same error as a failed read.
  if (frame.isNull() || !buffer.open(QIODevice::WriteOnly) ||
      !QImageWriter(&buffer, "png").write(frame) || bytes.isEmpty()) {
    throw ImageReadError();
  }
  return bytes;
}

}  // namespace norvalet::ui
