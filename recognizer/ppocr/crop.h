// Pixel geometry of the pipeline: cutting a text quadrilateral out of the page as an upright
// crop, the perspective transform behind it, the choice of the bicubic row sampler, and the network
// input tables and fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recognizer/imgops/bicubic_sampler.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

// Writes the page-to-target transform, the identity when the system is singular.
void GetPerspectiveTransform(const float src[8], const float dst[8], double m[9]);
// Solves a x = b in place (x replaces b); false when singular.
bool SolveLinear8(double a[64], double b[8]);

// The sampler of the crops, chosen once per process from the samplers' table: the AVX2 one
// where the processor has AVX2 and FMA and no switch turns vector code off, the portable one
// elsewhere. The two differ by at most one rounding step per byte.
BicubicRowSampler CropSampler();

// Cuts the quadrilateral (x0, y0, ..., x3, y3; p0-p1 the top edge) out of the page. A crop at
// least 1.5 times higher than wide is turned counter-clockwise.
void CropBox(const uint8_t* rgb, int width, int height, const float quad[8],
             std::vector<uint8_t>& out, int& out_width, int& out_height);
// The same with a given sampler, so both samplers can be compared on whole crops.
void CropBox(const uint8_t* rgb, int width, int height, const float quad[8],
             BicubicRowSampler sampler, std::vector<uint8_t>& out, int& out_width, int& out_height);

int RecResizedWidth(int width, int height, int target_height, int max_width);

void BuildDetNormTable(float table[256], float mean, float std);
void BuildRecNormTable(float table[256], float mean, float std);

// Three planes (blue, green, red) of width * height floats.
void FillDetectorInput(float* out, const Image& page, int width, int height,
                       const OCR::Options& options);

}  // namespace tavix::detail
