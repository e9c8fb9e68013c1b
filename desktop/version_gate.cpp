/*
 * Names a Windows version from its numbers, words the refusal for one that is too old, and decides
 * whether start-up may go on.
 */
#include "desktop/version_gate.h"

namespace norvalet::desktop {

QString windowsSystemName(const WindowsVersion& version) {
  if (version.major == 10) {
    // Windows 11 still reports major version 10, so the build tells them apart: 19045 is Windows
    // 10, 22631 is Windows 11.
    return version.build < 22000 ? QStringLiteral("Windows 10") : QStringLiteral("Windows 11");
  }
  if (version.major == 6) {
    switch (version.minor) {
      case 1: return QStringLiteral("Windows 7");
      case 2: return QStringLiteral("Windows 8");
      case 3: return QStringLiteral("Windows 8.1");
      default: break;
    }
  }
  return QStringLiteral("未知的 Windows 版本");
}

QString windowsVersionRefusal(const WindowsVersion& version) {
  return QStringLiteral("Norvalet 需要 Windows 10（1507，内部版本 ") + QString::number(kMinimumBuild) +
         QStringLiteral("）或更高版本，也支持 Windows 11。\n") + QStringLiteral("当前系统是 ") +
         windowsSystemName(version) + QStringLiteral("（") + QString::number(version.major) +
         u'.' + QString::number(version.minor) + u'.' + QString::number(version.build) +
         QStringLiteral("），低于这个要求，程序无法运行。\n\n") +
         QStringLiteral("请升级到 Windows 10 或 Windows 11 后再试。");
}

bool versionAllowsStart(const std::optional<WindowsVersion>& version) {
  if (!version) return true;
  // The minor number plays no part: 10.0.10240 passes, 10.0.10239 and 6.3.9600 do not, and a major
  // above 10 passes with whatever build.
  return version->major > 10 || (version->major == 10 && version->build >= kMinimumBuild);
}

}  // namespace norvalet::desktop
