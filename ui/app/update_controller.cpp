#include "ui/app/update_controller.h"

namespace norvalet::ui {

QString toString(UpdateCheckStatus status) {
  switch (status) {
    case UpdateCheckStatus::idle:
      return QStringLiteral("idle");
    case UpdateCheckStatus::checking:
      return QStringLiteral("checking");
    case UpdateCheckStatus::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("idle");
}

}  // namespace norvalet::ui
