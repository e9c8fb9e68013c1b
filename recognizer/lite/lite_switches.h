// Every environment switch of the lite engine is read here and nowhere else in this folder, each
// by its own rule, through the engine's switch table (recognizer/runtime/switches.h), where each
// has its row.
#pragma once

#include <optional>
#include <string>

#include "recognizer/runtime/switches.h"

namespace tavix::vesk {

using detail::kernels::Switch;

// The raw value of a switch, nullopt when the variable is not set.
std::optional<std::string> LiteSwitchValue(const Switch& s);

// DIRUV_VESK_DEBUG_ALLOC: set (any value) prints each scratch-buffer miss.
bool VeskDebugAllocOn();

// DIRUV_VESK_INT8_ISA: "scalar" or "avx2" narrows the int8 kernel choice; read once.
std::optional<std::string> VeskInt8IsaSwitch();

// DIRUV_VESK_PROFILE: per-run detector step timings; read once.
bool VeskProfileOn();
// DIRUV_VESK_PROFILE_FINE: channel and height suffixes on Conv labels; read at every use.
bool VeskProfileFineOn();
// DIRUV_VESK_NOFUSE: no run-time folding of depthwise + 1x1 or Concat + 1x1; read once.
bool VeskNoFuseOn();
// DIRUV_VESK_DUMP: folder of per-step detector dumps, empty when unset; read once.
const std::string& VeskDumpFolder();

// DIRUV_LITE_DUMP: path prefix of the detector input and output dumps; read at every pass.
std::optional<std::string> LiteDumpPrefix();

// DIRUV_VESK_INT8: "all" or "1" (blocks and head) or "head"; read at every recogniser build.
std::optional<std::string> VeskInt8Switch();

// DIRUV_VESK_WINO: Winograd weights for the script classifier's narrow layers; read at every
// build.
bool VeskWinogradOn();
// DIRUV_VESK_PROFILE read at the moment of the call (the script classifier's exit-time table).
bool VeskProfileSetNow();

// DIRUV_LITE_PROF: set (any value) turns an engine's profile counters on; read at each
// engine's construction.
bool LiteProfOn();
// DIRUV_VESK_BOX_ROUND: exactly "0" clears box rounding, any other value (or absence) keeps
// it; read at each engine's construction.
bool VeskBoxRoundOn();
// DIRUV_LITE_PIPELINE: a value starting with '0' turns the batch overlap off; read at every
// batch call.
bool LitePipelineOff();

// DIRUV_LITE_BUCKET: "ratio,lines,budget" of the recogniser's width buckets; fields that do
// not parse keep their defaults 1.3, 64 and 40960. Read once.
struct LiteBucketSettings {
  double ratio = 1.3;
  double lines = 64.0;
  double budget = 40960.0;
};
const LiteBucketSettings& LiteBuckets();
// The parsing rule on its own.
LiteBucketSettings ParseLiteBuckets(const char* text);

}  // namespace tavix::vesk
