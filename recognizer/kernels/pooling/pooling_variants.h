// The variants of the pooling and resize kernels, one table from plainest to widest. The drivers of
// pooling.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct PoolingVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*max_pool2x2_same)(float* out, const float* in, size_t planes, int H, int W);
  void (*max_pool2x2_valid)(float* out, const float* in, size_t planes, int H, int W);
  void (*average_pool3x2_valid)(float* out, const float* in, size_t planes, int H, int W);
  void (*nearest_resize2x_add)(float* out, const float* low, const float* skip, int n, int c, int h,
                               int w);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const PoolingVariant> PoolingVariants();
// The row the drivers use, chosen once per process.
const PoolingVariant& ChosenPoolingVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void MaxPool2x2SameScalar(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2ValidScalar(float* out, const float* in, size_t planes, int H, int W);
void AveragePool3x2ValidScalar(float* out, const float* in, size_t planes, int H, int W);
void NearestResize2xAddScalar(float* out, const float* low, const float* skip, int n, int c, int h,
                              int w);

// The 2x2 stride-1 max pools: the planes kernels pool whole planes, the drivers (the same for
// every row) split them over the main executor (16 planes and 1000000 values, or 262144 for the
// same-size pool under DIRUV_ENABLE_AVX512_MAXPOOL_TINY_PARALLEL; DIRUV_DISABLE_MAXPOOL_VALID_SIMD
// keeps the valid pool's scalar loop). The maximum of a and b is a unless a < b; every row's
// values are the scalar loop's bit for bit.
using PoolPlanes = void (*)(float* out, const float* in, size_t planes, int H, int W);
void RunMaxPool2x2Same(PoolPlanes kernel, float* out, const float* in, size_t planes, int H, int W);
void RunMaxPool2x2Valid(PoolPlanes kernel, float* out, const float* in, size_t planes, int H,
                        int W);
void MaxPool2x2SamePlanesScalar(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2ValidPlanesScalar(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2SamePlanesAvx2(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2ValidPlanesAvx2(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2SamePlanesAvx512(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2ValidPlanesAvx512(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2SameAvx2(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2ValidAvx2(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2SameAvx512(float* out, const float* in, size_t planes, int H, int W);
void MaxPool2x2ValidAvx512(float* out, const float* in, size_t planes, int H, int W);

// The 3x2 average pool: the sum of the six values, rows then columns in order from 0, times the
// float 1/6. The rows kernels pool whole planes; the driver, the same for every row, splits them
// (from 65536 output values and 2 planes, with a scratch when in place), and takes the vector
// kernel for output rows of 8 values or more unless DIRUV_DISABLE_AVGPOOL_SIMD.
inline constexpr float kOneSixth = 0.1666666716337204f;
using AveragePoolRows = void (*)(float* out, const float* in, size_t planes, int H, int W);
void RunAveragePool3x2Valid(AveragePoolRows vector_rows, float* out, const float* in, size_t planes,
                            int H, int W);
void AveragePool3x2RowsScalar(float* out, const float* in, size_t planes, int H, int W);
void AveragePool3x2RowsAvx2(float* out, const float* in, size_t planes, int H, int W);
// The AVX2 rows kernel serves the AVX-512 row too: the pool reads each input once, at memory
// speed already with 8 lanes.
void AveragePool3x2ValidAvx2(float* out, const float* in, size_t planes, int H, int W);

// The 2x nearest upsampling with its skip addition over `planes` whole planes, and its driver,
// the same for every row: the per-call switch to the scalar loop, the split over planes by the
// row's rule (one plane per pool index).
using ResizePlanes = void (*)(float* out, const float* low, const float* skip, size_t planes, int h,
                              int w);
// The work is split when allowed and there are at least `planes` planes of at least h rows by w
// columns.
struct ResizeSplit {
  bool allowed;
  size_t planes;
  int h, w;
};
// AVX2: 16 planes of 16 x 64 unless DIRUV_DISABLE_AVX2_RESIZE2X_PF. AVX-512: never under
// DIRUV_DISABLE_AVX512_RESIZE2X_PF, else 8 planes of 16 x 32 under
// DIRUV_ENABLE_AVX512_RESIZE2X_PF, else 16 of 16 x 64. Each read once.
ResizeSplit ResizeSplitAvx2();
ResizeSplit ResizeSplitAvx512();
void RunNearestResize2xAdd(ResizePlanes kernel, const ResizeSplit& split, float* out,
                           const float* low, const float* skip, int n, int c, int h, int w);
void ResizePlanesScalar(float* out, const float* low, const float* skip, size_t planes, int h,
                        int w);
// The AVX2 and AVX-512 rows' kernel (pooling_avx2.cpp, pooling_avx512.cpp) and drivers: every
// value is the same single addition as the scalar loop's.
void ResizePlanesAvx2(float* out, const float* low, const float* skip, size_t planes, int h, int w);
void ResizePlanesAvx512(float* out, const float* low, const float* skip, size_t planes, int h,
                        int w);
void NearestResize2xAddAvx2(float* out, const float* low, const float* skip, int n, int c, int h,
                            int w);
void NearestResize2xAddAvx512(float* out, const float* low, const float* skip, int n, int c, int h,
                              int w);

}  // namespace tavix::detail::kernels
