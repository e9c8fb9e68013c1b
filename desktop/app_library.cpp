/*
 * Opens the library at the given path and looks up both entry points in it, returning them with
 * the open handle.
 */
#include "desktop/app_library.h"

#include <dlfcn.h>

namespace norvalet::desktop {

std::expected<AppEntryPoints, QString> loadAppLibrary(const QString& path) {
  const QByteArray file = path.toLocal8Bit();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols out of later lookups.
  void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    return std::unexpected(QStringLiteral("无法加载界面库 %1：%2")
                               .arg(path, QString::fromLocal8Bit(dlerror())));
  }
  AppEntryPoints entry;
  entry.handle = handle;
  entry.main = reinterpret_cast<ui::EngineEntryPoint>(dlsym(handle, "main"));
  entry.settingsWindowMain =
      reinterpret_cast<ui::EngineEntryPoint>(dlsym(handle, "settingsWindowMain"));
  if (!entry.main || !entry.settingsWindowMain) {
    dlclose(handle);
    // If both are absent, main is named.
    return std::unexpected(
        QStringLiteral("界面库 %1 缺少入口 %2")
            .arg(path, entry.main ? QStringLiteral("settingsWindowMain") : QStringLiteral("main")));
  }
  return entry;
}

}  // namespace norvalet::desktop
