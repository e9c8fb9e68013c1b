// The variants of the detector mask kernels, one table from plainest to widest. The drivers of
// detector_mask.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/detector_mask/detector_mask.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct DetectorMaskVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*build_detector_mask)(uint8_t* mask, const float* prob, int height, int width, float thresh,
                              bool dilate);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const DetectorMaskVariant> DetectorMaskVariants();
// The row the drivers use, chosen once per process.
const DetectorMaskVariant& ChosenDetectorMaskVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void BuildDetectorMaskScalar(uint8_t* mask, const float* prob, int height, int width, float thresh,
                             bool dilate);

}  // namespace tavix::detail::kernels
