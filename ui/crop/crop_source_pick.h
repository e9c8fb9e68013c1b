// The native open dialog that picks the picture a crop starts from: one file, PNG or JPEG.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

class QWidget;

namespace norvalet::ui {

// Window-modal without an event loop of its own, so the window keeps running while it is open;
// none when the person closed it without a file.
QCoro::Task<std::optional<QString>> pickCropSource(QWidget* parent, QString title);

}  // namespace norvalet::ui
