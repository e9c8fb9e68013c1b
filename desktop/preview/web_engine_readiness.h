// Whether Qt WebEngine can start in this process, answered before anything starts it. The engine
// does not fail a page when it finds it cannot sandbox itself or cannot find its helper program:
// it ends the whole process, and the main window with it. So the preview host asks first, and a
// "no" sends the interface to its in-window stand-ins with the reason. The sandbox is never turned
// off here: a person who runs as root gets the stand-ins, as the README says.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace norvalet::desktop {

// What the engine checks at its start, read from the process (or given by a test).
struct WebEngineFacts {
  bool root = false;
  // QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox among the engine's switches.
  bool sandboxOff = false;
  // A user namespace can be made: the engine's sandbox without a setuid helper.
  bool userNamespaces = true;
  bool helperFound = true;  // QtWebEngineProcess
  bool pagesFound = true;   // the preview pages beside the program
};

// Nothing when the engine can start; else why not, in the words a banner shows after
// "预览窗口打不开：".
std::optional<QString> webEngineBlocker(const WebEngineFacts& facts);

// The facts of this process. `pageFolder` holds the preview pages; `switches` are the
// engine's command-line switches (QTWEBENGINE_CHROMIUM_FLAGS and the program's arguments).
WebEngineFacts probeWebEngine(const QString& pageFolder, const QStringList& switches);

// Where the engine looks for its helper program, in its order.
QStringList webEngineHelperCandidates();

}  // namespace norvalet::desktop
