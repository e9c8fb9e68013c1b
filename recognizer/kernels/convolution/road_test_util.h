// The tests of the drivers' roads run once per switch (the switches are read once per process):
// a case names its road without any of the watched switches and the road each of them turns it
// to; the road expected in this process follows from which one is present.
#pragma once

#include <span>

#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {

struct RoadTurn {
  const Switch* under;  // null: no turn
  const char* road;
};

// The case's road here: its turn under the one watched switch present, else `road` (also when
// none or several are present, or the present one does not turn it).
inline const char* RoadHere(std::span<const Switch* const> watched, const char* road,
                            std::span<const RoadTurn> turns) {
  const Switch* present = nullptr;
  for (const Switch* s : watched) {
    if (!SwitchPresent(*s)) continue;
    if (present != nullptr) return road;
    present = s;
  }
  for (const RoadTurn& t : turns) {
    if (t.under != nullptr && t.under == present) return t.road;
  }
  return road;
}

}  // namespace tavix::detail::kernels
