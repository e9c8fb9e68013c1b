// The native file dialogs behind one replaceable seam, so screens that ask the user for a place
// can be driven by tests without a dialog of the platform.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace norvalet::ui {

struct FileDialogs {
  // The chosen path, or none when the user cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)> saveFile;

  // The process's dialogs; the platform's until a test replaces them.
  static FileDialogs& shared();
};

}  // namespace norvalet::ui
