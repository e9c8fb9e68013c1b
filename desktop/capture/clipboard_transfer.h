// The clipboard as the interface reads and writes it: the composer's own fragment, file lists and
// images. Every call does all its work at once; nothing is rendered later on demand.
//
// Formats, by MIME type (X11 and Wayland name clipboard formats so):
// - "application/x-norvalet-composer-v1": the fragment's UTF-8 bytes and one zero byte; read first;
// - "text/uri-list" with "x-special/gnome-copied-files" ("copy"): a file list; read second;
// - "image/png" with the platform's own image: an image; read third, then any other image the
//   platform offers, turned into PNG;
// - "text/plain;charset=utf-8": a text that goes with an image (written only).
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QImage>
#include <QStringList>

#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kComposerFragmentMime[] = "application/x-norvalet-composer-v1";
inline constexpr char kGnomeCopiedFilesMime[] = "x-special/gnome-copied-files";

struct ClipboardContent {
  QByteArray fragment;  // UTF-8, without its zero byte
  QStringList files;
  QByteArray png;
};

// False when the clipboard gives no content object at all (another program holds it).
bool readClipboardContent(QClipboard& clipboard, ClipboardContent& out);

// The image (already decoded from `png`, which is put on the clipboard unchanged), with an
// optional text, fragment and source file. False, with the clipboard untouched, for an image
// outside the size bounds or a source path that is not an existing file.
bool writeImageClipboard(QClipboard& clipboard, const QImage& image, const QByteArray& png,
                         const QString& text, const QByteArray& fragment,
                         const QString& sourcePath);

// False, with the clipboard untouched, for an empty list or a path that is not an existing file.
bool writeFilesClipboard(QClipboard& clipboard, const QStringList& paths);

// The channel methods "readClipboard" and "writeClipboard" over those.
ui::ChannelReply answerReadClipboard(QClipboard& clipboard);
ui::ChannelReply answerWriteClipboard(QClipboard& clipboard, const ui::ChannelValue& arguments);

}  // namespace norvalet::desktop
