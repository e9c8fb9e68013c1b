/*
 * Collects what decides whether Qt WebEngine can start in this process and turns it into one
 * reason or none. probeWebEngine does the reading; webEngineBlocker only judges the facts it is
 * given, so made-up facts can be tried on it.
 */
#include "desktop/preview/web_engine_readiness.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>

namespace norvalet::desktop {
namespace {

// A child that only tries: the engine's own test makes a process in a new user namespace.
bool canMakeUserNamespace() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  // _exit ends the child without running the exit handlers and static destructors it inherited
  // from the parent.
  if (child == 0) _exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child ended by a signal counts as a no.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<QString> webEngineBlocker(const WebEngineFacts& facts) {
  // Missing files are named first, because turning the sandbox off does not bring them back.
  if (!facts.pagesFound) return QStringLiteral("缺少预览页面");
  if (!facts.helperFound) return QStringLiteral("缺少网页引擎的组件 QtWebEngineProcess");
  if (facts.sandboxOff) return std::nullopt;
  if (facts.root) return QStringLiteral("以 root 身份运行时网页引擎不能在沙箱里启动");
  if (!facts.userNamespaces) return QStringLiteral("系统关闭了网页引擎的沙箱所需的用户命名空间");
  return std::nullopt;
}

QStringList webEngineHelperCandidates() {
  const QString configured = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!configured.isEmpty()) return {configured};
  return {QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess"),
          QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
              QStringLiteral("/QtWebEngineProcess")};
}

WebEngineFacts probeWebEngine(const QString& pageFolder, const QStringList& switches) {
  WebEngineFacts facts;
  facts.pagesFound = QFileInfo(pageFolder + QStringLiteral("/shell.html")).isFile();
  facts.helperFound = false;
  for (const QString& helper : webEngineHelperCandidates()) {
    const QFileInfo file(helper);
    if (file.isFile() && file.isExecutable()) facts.helperFound = true;
  }
  facts.root = ::getuid() == 0 || ::geteuid() == 0;
  // The variable counts once it is set, even to 0.
  facts.sandboxOff = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
                     switches.contains(QStringLiteral("--no-sandbox"));
  // Asked only where it decides something: a root process is refused whatever it could make.
  if (!facts.root && !facts.sandboxOff) facts.userNamespaces = canMakeUserNamespace();
  return facts;
}

}  // namespace norvalet::desktop
