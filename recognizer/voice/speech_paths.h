// The installed speech library's folder and the detector model, as the configure step checked
// them; for tests and benchmarks.
#pragma once

#include <string>

namespace tavix::voice {

const std::string& InstalledSpeechFolder();
const std::string& InstalledSileroModel();

}  // namespace tavix::voice
