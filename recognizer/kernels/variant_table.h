// What every kernel family's variant table shares: the instruction set of a row, whether this
// processor runs it, whether the switches allow it, and the choice of the widest allowed row.
//
// A row's supported() answers for the processor alone, so a test can say what it skips and why;
// the choice also asks IsaAllowed(), which DIRUV_FORCE_ISA and DIRUV_DISABLE_AVX512 narrow.
#pragma once

#include <span>

namespace tavix::detail::kernels {

// The codes of DIRUV_FORCE_ISA for the instruction sets this engine has rows for.
enum class Isa : int { kScalar = 1, kAvx2 = 2, kAvx512 = 3 };

// The processor and the operating system run the row's instructions; no switch changes these.
bool IsaSupportedScalar();
bool IsaSupportedAvx2();    // AVX, AVX2 and FMA
bool IsaSupportedAvx512();  // AVX-512 F, DQ, BW and VL besides AVX2 and FMA

// The switches let the drivers choose this instruction set (the scalar one always).
bool IsaAllowed(Isa isa);

// The last row of the table that this processor runs and the switches allow; the table starts
// with the scalar row, which is always both.
template <class Variant>
const Variant& WidestAllowed(std::span<const Variant> rows) {
  const Variant* chosen = &rows.front();
  for (const Variant& row : rows) {
    if (row.supported() && IsaAllowed(row.isa)) chosen = &row;
  }
  return *chosen;
}

}  // namespace tavix::detail::kernels
