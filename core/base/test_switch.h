// The environment switches that let a test of a whole process shorten one of its long timers
// instead of waiting it out. Production never sets them; a switch can only shorten.
#pragma once

#include "core/base/clock.h"

namespace norvalet {

// The shorter duration a switch's value names: whole milliseconds from 1 up to `usual`. No
// value, or any other value, leaves `usual`.
Clock::Duration ShortenedForTests(const char* switch_value, Clock::Duration usual);

}  // namespace norvalet
