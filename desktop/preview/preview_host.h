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

}  // namespace norvalet::desktop
