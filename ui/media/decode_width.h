// The pixel width at which a picture file is decoded for display: always a multiple of 64 from 64
// to 2048, so a view never decodes a large photograph at its full size and nearby sizes share one
// decoded image.
#pragma once

#include <optional>

namespace norvalet::ui {

// Rounds up to the next multiple of 64 within 64 .. 2048; 64 for anything not a positive number.
int quantizeCacheWidth(double width);

// For a picture that covers a square box of one logical side (avatars, thumbnails): a landscape
// source is scaled by its height, so it is decoded wider.
int coverCacheWidth(double width, double pixelRatio, std::optional<int> sourceWidth = std::nullopt,
                    std::optional<int> sourceHeight = std::nullopt);

// For a picture that covers a box of known width and height; never wider than the source itself.
int boxCacheWidth(double boxWidth, double boxHeight, double pixelRatio,
                  std::optional<int> sourceWidth = std::nullopt,
                  std::optional<int> sourceHeight = std::nullopt);

}  // namespace norvalet::ui
