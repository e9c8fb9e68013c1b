/*
 * Adapts the AVX2 direct convolution kernels to one call signature, so that they can be walked as
 * rows of a table. Each wrapper unpacks a DirectCall into its kernel's own argument list, and
 * kDirectRows ties the wrapper to a name, a form and a processor check. Callers take the whole
 * table as a span or look up one row by name.
 */
#include <cstring>

#include "recognizer/kernels/convolution/direct_avx2.h"

namespace tavix::detail::kernels {
namespace {

// The kernel has no parameter for relu, the row range or accumulate, so those fields of the call
// have no effect here.
void RunGeneric(const DirectCall& c) {
  Avx2Conv2dGeneric(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.in_h, c.in_w,
                    c.out_h, c.out_w, c.kernel_h, c.kernel_w, c.pad_top, c.pad_left);
}
void RunValid2x2(const DirectCall& c) {
  Avx2Conv2x2Valid(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.in_h, c.in_w,
                   c.relu);
}
void RunConv3x3(const DirectCall& c) {
  Avx2Conv3x3X16(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.in_h, c.in_w,
                 c.out_h, c.out_w, c.pad_top, c.pad_left, c.relu, c.row_begin, c.row_end,
                 c.accumulate);
}
void RunStride2(const DirectCall& c) {
  Avx2Conv3x3Stride2(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.in_h, c.in_w,
                     c.out_h, c.out_w, c.pad_top, c.pad_left, c.relu);
}
void RunStride2Oc4(const DirectCall& c) {
  Avx2Conv3x3Stride2Oc4(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.in_h,
                        c.in_w, c.out_h, c.out_w, c.pad_top, c.pad_left, c.relu, c.row_begin,
                        c.row_end, c.accumulate);
}
void RunStride2Oc8(const DirectCall& c) {
  Avx2Conv3x3Stride2Oc8(c.out, c.in, c.weight, c.bias, c.oc_begin, c.oc_end, c.in_ch, c.in_h,
                        c.in_w, c.out_h, c.out_w, c.pad_top, c.pad_left, c.relu, c.row_begin,
                        c.row_end, c.accumulate);
}

// The wrappers do not check the processor, so `supported` has to hold before `run` is called. Two
// rows share kStride2Rows: the form alone does not single out a row, the name does.
constexpr DirectVariant kDirectRows[] = {
    {"Avx2Conv2dGeneric", Isa::kAvx2, &IsaSupportedAvx2, DirectForm::kGeneric, &RunGeneric},
    {"Avx2Conv2x2Valid", Isa::kAvx2, &IsaSupportedAvx2, DirectForm::kValid2x2, &RunValid2x2},
    {"Avx2Conv3x3X16", Isa::kAvx2, &IsaSupportedAvx2, DirectForm::kConv3x3, &RunConv3x3},
    {"Avx2Conv3x3Stride2", Isa::kAvx2, &IsaSupportedAvx2, DirectForm::kStride2, &RunStride2},
    {"Avx2Conv3x3Stride2Oc4", Isa::kAvx2, &IsaSupportedAvx2, DirectForm::kStride2Rows,
     &RunStride2Oc4},
    {"Avx2Conv3x3Stride2Oc8", Isa::kAvx2, &IsaSupportedAvx2, DirectForm::kStride2Rows,
     &RunStride2Oc8},
};

}  // namespace

std::span<const DirectVariant> DirectAvx2Variants() { return kDirectRows; }

// Compares the text, so `name` must not be null; an unknown name gives nullptr. The row lives in
// static storage and is never freed.
const DirectVariant* DirectAvx2Row(const char* name) {
  for (const DirectVariant& row : kDirectRows) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace tavix::detail::kernels
