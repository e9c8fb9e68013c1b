/*
 * Turns clipboard contents into channel replies, and channel arguments into clipboard contents.
 * Reading fills a ClipboardContent and the reply carries the first part that is not empty:
 * fragment, files, then image. Writing checks its input before it builds a QMimeData, so a refusal
 * leaves the old content in place, and a successful write replaces everything in one setMimeData
 * call.
 */
#include "desktop/capture/clipboard_transfer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QMimeData>
#include <QUrl>

#include "desktop/capture/bounded_image.h"

namespace norvalet::desktop {

using ui::ChannelReply;
using ui::ChannelValue;

namespace {

// Counted in UTF-16 units, as QString::size does. A longer path is cut to this length, not left
// out, so the list keeps one entry per URL.
constexpr int kMaxPathChars = 32767;

// QFileInfo follows symbolic links, so a link to a folder or to a missing target is refused too.
bool isExistingFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

// A block larger than any we accept is dropped, as a hostile or damaged clipboard may offer one.
QByteArray boundedData(const QMimeData& data, const QString& mime) {
  if (!data.hasFormat(mime)) return {};
  QByteArray bytes = data.data(mime);
  // Exactly kMaxImageBytes still passes. To the caller an oversized block looks the same as an
  // absent format.
  if (bytes.size() > kMaxImageBytes) return {};
  return bytes;
}

// An empty array means the encoding failed; the reader then has no image to report.
QByteArray encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return {};
  return png;
}

void putFileList(QMimeData& data, const QStringList& paths) {
  QList<QUrl> urls;
  QByteArray copied = "copy";
  for (const QString& path : paths) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    urls.append(url);
    copied += '\n' + url.toEncoded();
  }
  data.setUrls(urls);
  data.setData(QString::fromLatin1(kGnomeCopiedFilesMime), copied);
}

}  // namespace

bool readClipboardContent(QClipboard& clipboard, ClipboardContent& out) {
  // Drops what an earlier read left, so a false return also leaves an empty result.
  out = {};
  const QMimeData* data = clipboard.mimeData();
  if (!data) return false;

  QByteArray fragment = boundedData(*data, QString::fromLatin1(kComposerFragmentMime));
  // Bytes after the first zero are ignored. A block that starts with a zero gives an empty
  // fragment, so files or an image can still be the answer.
  const qsizetype zero = fragment.indexOf('\0');
  if (zero >= 0) fragment.truncate(zero);
  out.fragment = fragment;

  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // An address that names no local file cannot be handed on as a path.
      QString path = url.isLocalFile() ? url.toLocalFile() : QString();
      if (path.size() > kMaxPathChars) path.truncate(kMaxPathChars);
      // A web address is kept as an empty string, so positions match the URL list, and even a list
      // of only such entries keeps the image below from being read.
      out.files.append(path);
    }
  }

  if (out.fragment.isEmpty() && out.files.isEmpty()) {
    out.png = boundedData(*data, QStringLiteral("image/png"));
    // Also reached when the PNG block was over the limit, not just when none was offered.
    if (out.png.isEmpty() && data->hasImage()) {
      const QImage image = qvariant_cast<QImage>(data->imageData());
      if (!image.isNull() && imageSizeAllowed(image.width(), image.height())) {
        out.png = encodePng(image);
      }
    }
  }
  return true;
}

bool writeImageClipboard(QClipboard& clipboard, const QImage& image, const QByteArray& png,
                         const QString& text, const QByteArray& fragment,
                         const QString& sourcePath) {
  if (image.isNull() || !imageSizeAllowed(image.width(), image.height())) return false;
  if (!sourcePath.isEmpty() && !isExistingFile(sourcePath)) return false;

  auto data = std::make_unique<QMimeData>();
  // The caller's bytes serve programs that ask for PNG, the decoded image those that want another
  // image format.
  data->setData(QStringLiteral("image/png"), png);
  data->setImageData(image);
  if (!sourcePath.isEmpty()) putFileList(*data, {sourcePath});
  if (!text.isEmpty()) {
    data->setText(text);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
  }
  if (!fragment.isEmpty()) {
    data->setData(QString::fromLatin1(kComposerFragmentMime), fragment + '\0');
  }
  // The clipboard takes ownership here, so the unique_ptr must let go or the object would be
  // deleted twice.
  clipboard.setMimeData(data.release());
  return true;
}

bool writeFilesClipboard(QClipboard& clipboard, const QStringList& paths) {
  if (paths.isEmpty()) return false;
  // One folder or missing file refuses the whole list, so a partial list is not written.
  for (const QString& path : paths) {
    if (!isExistingFile(path)) return false;
  }
  auto data = std::make_unique<QMimeData>();
  putFileList(*data, paths);
  clipboard.setMimeData(data.release());
  return true;
}

ChannelReply answerReadClipboard(QClipboard& clipboard) {
  ClipboardContent content;
  if (!readClipboardContent(clipboard, content)) {
    return ChannelReply::error(QStringLiteral("clipboard_busy"),
                               QStringLiteral("剪贴板正被其他程序使用"));
  }
  ChannelValue::Map answer;
  // At most one key is sent. With nothing readable, such as plain text alone, the reply is a
  // success with an empty map.
  if (!content.fragment.isEmpty()) {
    answer.emplace("fragment", QString::fromUtf8(content.fragment));
  } else if (!content.files.isEmpty()) {
    ChannelValue::List files;
    for (const QString& path : content.files) files.emplace_back(path);
    answer.emplace("files", std::move(files));
  } else if (!content.png.isEmpty()) {
    answer.emplace("png", content.png);
  }
  return ChannelReply::success(std::move(answer));
}

ChannelReply answerWriteClipboard(QClipboard& clipboard, const ChannelValue& arguments) {
  const ChannelValue::Map* map = arguments.asMap();
  if (!map) {
    return ChannelReply::error(QStringLiteral("invalid_arguments"), QStringLiteral("缺少图片数据"));
  }
  // The key's presence alone picks this branch: a wrong type under it is an error, and image keys
  // beside it are ignored.
  if (map->count(QStringLiteral("files"))) {
    const auto invalid = ChannelReply::error(QStringLiteral("invalid_arguments"),
                                             QStringLiteral("文件剪贴板参数无效"));
    const ChannelValue files = arguments.value(QStringLiteral("files"));
    const ChannelValue::List* list = files.asList();
    if (!list || list->empty()) return invalid;
    QStringList paths;
    for (const ChannelValue& item : *list) {
      const std::optional<QString> path = item.asText();
      if (!path || path->isEmpty()) return invalid;
      paths.append(*path);
    }
    if (!writeFilesClipboard(clipboard, paths)) {
      return ChannelReply::error(QStringLiteral("clipboard_failed"),
                                 QStringLiteral("无法写入文件剪贴板"));
    }
    return ChannelReply::success();
  }

  // Text and fragment must be given even when there is none, as empty strings; an absent key fails
  // the check below.
  const std::optional<QByteArray> png = arguments.value(QStringLiteral("png")).asBytes();
  const std::optional<QString> text = arguments.value(QStringLiteral("text")).asText();
  const std::optional<QString> fragment = arguments.value(QStringLiteral("fragment")).asText();
  QString sourcePath;
  // An absent sourcePath is fine and stays empty, while one that is not text, such as the number
  // 3, makes the arguments invalid.
  bool sourceValid = true;
  if (map->count(QStringLiteral("sourcePath"))) {
    const std::optional<QString> source = arguments.value(QStringLiteral("sourcePath")).asText();
    sourceValid = source.has_value();
    if (source) sourcePath = *source;
  }
  if (!png || !text || !fragment || !sourceValid) {
    return ChannelReply::error(QStringLiteral("invalid_arguments"),
                               QStringLiteral("图片剪贴板参数无效"));
  }
  const std::optional<QImage> image = decodeBoundedImage(*png);
  if (!image ||
      !writeImageClipboard(clipboard, *image, *png, *text, fragment->toUtf8(), sourcePath)) {
    return ChannelReply::error(QStringLiteral("clipboard_failed"),
                               QStringLiteral("无法写入图片剪贴板"));
  }
  return ChannelReply::success();
}

}  // namespace norvalet::desktop
