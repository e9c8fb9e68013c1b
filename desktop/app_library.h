// Loads the user interface library and resolves its two entry points by name from that handle
// (a lookup in the whole process would find the program's own main).
#pragma once

#include <QString>
#include <expected>

#include "ui/engine/engine_host.h"

namespace norvalet::desktop {

inline constexpr char kAppLibraryName[] = "libnorvalet-app.so";

struct AppEntryPoints {
  void* handle = nullptr;
  ui::EngineEntryPoint main = nullptr;
  ui::EngineEntryPoint settingsWindowMain = nullptr;
};

// The one log line's text on failure.
std::expected<AppEntryPoints, QString> loadAppLibrary(const QString& path);

}  // namespace norvalet::desktop
