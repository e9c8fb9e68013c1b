/*
 * Finds the core program on disk. A path in coreBinVariable decides the matter alone; otherwise
 * coreCandidates() gives an ordered list and the first entry that is a file wins.
 */
#include "ui/rpc/core_lookup.h"

#include <QFileInfo>

#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {

QStringList coreCandidates(const CoreLookup& lookup) {
  const QString name = QLatin1String(kCoreProgramName);
  QStringList candidates{lookup.programFolder + u'/' + name};
  if (lookup.relativeCandidates) {
    candidates << lookup.workingDirectory + QStringLiteral("/core/") + name
               << lookup.workingDirectory + QStringLiteral("/../core/") + name
               << lookup.workingDirectory + u'/' + name;
  }
  return candidates;
}

QString resolveCoreExecutable(const CoreLookup& lookup) {
  // A set variable that names no file throws instead of falling through to the candidates, so a
  // mistyped path cannot quietly start another core.
  if (!lookup.coreBinVariable.isEmpty()) {
    QFileInfo info(lookup.coreBinVariable);
    if (info.isFile()) return info.absoluteFilePath();
    throw CoreProcessException(CoreProcessFailure::StartFailed,
                               QStringLiteral("NORVALET_CORE_BIN 指向的核心不存在：") +
                                   lookup.coreBinVariable);
  }
  const QStringList candidates = coreCandidates(lookup);
  for (const QString& candidate : candidates) {
    QFileInfo info(candidate);
    // isFile() passes over folders of the same name but does not test whether the file can be run.
    if (info.isFile()) return info.absoluteFilePath();
  }
  throw CoreProcessException(CoreProcessFailure::StartFailed,
                             QStringLiteral("找不到 ") + QLatin1String(kCoreProgramName) +
                                 QStringLiteral("，请设置 NORVALET_CORE_BIN。已检查：") +
                                 candidates.join(QStringLiteral("、")));
}

// Fixed at compile time. The lookup itself reads only relativeCandidates, so a caller has to carry
// this answer there.
bool devCoreLookupBuild() {
#if defined(NORVALET_DEV_CORE_LOOKUP)
  return true;
#else
  return false;
#endif
}

}  // namespace norvalet::ui
