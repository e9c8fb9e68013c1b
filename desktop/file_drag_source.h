// The desktop side of the file-drag channel: a file dragged out of the window into a file
// manager or another program. Each drag stages the file under the name it should carry in a
// folder of its own under "NorvaletDrag" in the private temporary root (a hard link where the
// file system allows, else a copy), and drags that staged file's URL with the copy action only.
// Staging folders an hour old or older (or dated in the future) go at the next drag; the folder
// of the current drag is made after that, so it never goes with its own drag.
#pragma once

#include <QDateTime>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kFileDragChannel[] = "com.ostrand.norvalet/file_drag";
inline constexpr char kDragStagingFolder[] = "NorvaletDrag";

// Control characters and \ / : * ? " < > | become "_", trailing dots and blanks go, and nothing
// left gives "附件".
QString sanitizeDragName(const QString& name);

// Removes the staging folders under root last written an hour or more before now.
void pruneDragStaging(const QString& root, const QDateTime& now);

// The staged file's path below root, or nothing (and no folder left behind) when the source
// cannot be linked or copied.
std::optional<QString> stageDragFile(const QString& source, const QString& name,
                                     const QString& root, const QDateTime& now);

// Drags data (which it takes) from window with the copy action only; what the target did.
Qt::DropAction runCopyDrag(QWidget* window, QMimeData* data);

class FileDragSource : public QObject {
 public:
  // Whether the left button is down now; runs the drag and answers what the target did.
  using ButtonDown = std::function<bool()>;
  using RunDrag = std::function<Qt::DropAction(QMimeData* data)>;

  FileDragSource(ui::PlatformChannel* channel, QWidget* window, ButtonDown buttonDown = {},
                 RunDrag runDrag = {});
  ~FileDragSource() override;

 private:
  void handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder);

  ui::PlatformChannel* m_channel;
  QPointer<QWidget> m_window;
  ButtonDown m_buttonDown;
  RunDrag m_runDrag;
};

}  // namespace norvalet::desktop
