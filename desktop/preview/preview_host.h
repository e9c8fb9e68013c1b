// The file preview host as the program's host factory makes it: the channel host over the web
// engine's windows and the desktop's shell services, owned together.
#pragma once

#include <QObject>
#include <memory>

#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

class FilePreviewHost;

// Serves "norvalet/file_preview" of hub until the answer is destroyed.
std::unique_ptr<QObject> makeFilePreviewHost(ui::ChannelHub& hub);

// The channel host inside what makeFilePreviewHost made (for the main window's dark flag, which
// the backdrop's preview theme sink hands to FilePreviewHost::setDarkMode); null for others.
FilePreviewHost* filePreviewHostOf(QObject* made);

}  // namespace norvalet::desktop
