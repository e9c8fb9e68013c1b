// The bilinear resizers a caller of tavix_img_resize_u8 can opt into through flag bits 1, 6 and 7:
// integer weights of 7, 8 or 11 bits, or 16.16 positions. They are tried before the exact paths
// and only for the linear method; each is exact for its own arithmetic, and none of them matches
// the exact bilinear to the bit.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tavix::detail {

enum class FixedResize {
  kNone,       // the exact paths decide
  kX2X4,       // exactly 2x or 4x larger in both axes, weights over (2s)^2
  kDownBlocks, // smaller in both axes, width shrunk by at most 3, 16.16 positions
  kQ7,         // enlarging, shrinking by more than 2, or narrow, 7-bit weights
  kDownQ11,    // shrinking by at most 2 with bit 7, 11-bit weights
  kDownQ8,     // shrinking in both axes by at most 2, 8-bit weights
};

// Which variant a linear resize takes; sizes are at least 1 and differ, flags are at least 0.
FixedResize SelectFixedResize(int sw, int sh, int dw, int dh, int flags);

// Runs the selected variant over dst and answers true, or answers false when none applies.
bool ResizeFixedPoint(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int flags);

// The destination columns of resize_linear_down_blocks' records in list order: first column and
// column count (16 for a group's records, 8 for tail records, the last of which may start
// earlier and overwrite columns of the one before). Exposed for tests of the layout.
std::vector<std::pair<int64_t, int>> DownBlockLayout(int sw, int dw);

}  // namespace tavix::detail
