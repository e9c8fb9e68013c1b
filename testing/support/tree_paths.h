// Where the source tree and this build folder are, for tests that read committed test data or
// write beside the build. The two paths are compiled into one small generated file only, so a
// clone in another folder changes that file alone: every other test object stays the same, and
// the compiler cache hands it to the clone.
#pragma once

#include <string>
#include <string_view>

namespace norvalet::testsupport {

// The root of the source tree, without a trailing slash.
const std::string& SourceDir();
// The root of the build folder (where bin/ and the generated test data live), likewise.
const std::string& BinaryDir();

// The path of a file the build makes, from its path relative to the build folder. The text
// lives as long as the process. The macros that norvalet_build_paths() gives a test (the paths
// of the programs it starts) expand to a call of this, so a test's compile line names no
// folder of its clone.
const char* BuildPath(std::string_view relative);

}  // namespace norvalet::testsupport
