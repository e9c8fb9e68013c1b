// The entry point's arguments: the program's arguments from the second on, as texts.
#pragma once

#include <QStringList>

namespace norvalet::desktop {

// An argument that is not valid UTF-8 is passed on as an empty text.
QStringList entryArguments(int argc, const char* const* argv);

}  // namespace norvalet::desktop
