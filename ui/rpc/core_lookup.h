// Where the user interface looks for the core program.
#pragma once

#include <QString>
#include <QStringList>

namespace norvalet::ui {

inline constexpr char kCoreProgramName[] = "norvalet-core";

struct CoreLookup {
  QString coreBinVariable;  // NORVALET_CORE_BIN; empty counts as unset
  QString programFolder;    // the folder of the running program
  QString workingDirectory;
  // Development builds also try folders relative to the working directory. Off in a product
  // build: whoever chooses the folder a user starts from could otherwise supply the "core".
  bool relativeCandidates = false;
};

// The default candidates in the order they are tried.
QStringList coreCandidates(const CoreLookup& lookup);
// The absolute path of the core, or a CoreProcessException of kind startFailed whose message
// lists every candidate tried.
QString resolveCoreExecutable(const CoreLookup& lookup);
// Whether this build was made with the relative candidates.
bool devCoreLookupBuild();

}  // namespace norvalet::ui
