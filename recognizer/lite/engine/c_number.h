// The C library's string-to-double in the C locale, whatever locale the host process runs in:
// numbers in model files and switches must not change meaning with the user's settings.
#pragma once

namespace tavix::vesk {

double StrtodC(const char* text, char** end);

}  // namespace tavix::vesk
