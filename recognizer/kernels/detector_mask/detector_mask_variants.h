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

// The scalar reference (row 0): the driver below over the loops that define every result.
void BuildDetectorMaskScalar(uint8_t* mask, const float* prob, int height, int width, float thresh,
                             bool dilate);
void ThresholdMaskRowsScalar(uint8_t* mask, const float* prob, int rows, int width, float thresh);
void DilateMaskRowsHorizontalScalar(uint8_t* t, const uint8_t* m, int rows, int width);
void DilateMaskRowsVerticalScalar(uint8_t* u, const uint8_t* t, int begin, int end, int width);

// The kernels a row's driver is built from: the threshold over `rows` whole rows (for rows of at
// least threshold_width values), the dilation's horizontal pass over `rows` rows and its
// vertical pass over rows [begin, end) of the whole mask (null where the row has none).
struct DetectorMaskKernels {
  void (*threshold)(uint8_t* mask, const float* prob, int rows, int width, float thresh);
  int threshold_width;
  void (*dilate_horizontal)(uint8_t* t, const uint8_t* m, int rows, int width);
  void (*dilate_vertical)(uint8_t* u, const uint8_t* t, int begin, int end, int width);
};
void RunBuildDetectorMask(const DetectorMaskKernels& kernels, uint8_t* mask, const float* prob,
                          int height, int width, float thresh, bool dilate);

void BuildDetectorMaskAvx2(uint8_t* mask, const float* prob, int height, int width, float thresh,
                           bool dilate);
void BuildDetectorMaskAvx512(uint8_t* mask, const float* prob, int height, int width, float thresh,
                             bool dilate);
void Avx2ThresholdMaskRows(uint8_t* mask, const float* prob, int rows, int width, float thresh);
void Avx2DilateMaskRowsHorizontal(uint8_t* t, const uint8_t* m, int rows, int width);
void Avx2DilateMaskRowsVertical(uint8_t* u, const uint8_t* t, int begin, int end, int width);
void Avx512ThresholdMaskRows(uint8_t* mask, const float* prob, int rows, int width, float thresh);

}  // namespace tavix::detail::kernels
