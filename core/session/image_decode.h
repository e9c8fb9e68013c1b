// Whole-picture decoding for the image tiers, and the JPEG encoder. A probe reads only headers,
// and the file may change before it is decoded, so every decoder checks the size it is about to
// allocate against the tiering limits first: a larger picture is a decoder error, never an
// allocation.
#pragma once

#include <filesystem>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/paths/confined_folder.h"
#include "core/session/image_codec.h"
#include "core/session/image_resample.h"

namespace norvalet::session {

// A picture's file, open for reading: a regular file of at least one byte. Opened without
// blocking, so that a pipe in its place cannot hold a caller (or the decode gate) forever.
struct ImageFile {
  paths::UniqueFd fd;
  int64_t size = 0;
};
Result<ImageFile> OpenImageFile(const std::filesystem::path& path);

// Decodes a JPEG, PNG or GIF (its first frame) held in memory, identified by content.
Result<DecodedImage> DecodeImage(ByteView data);

// Reads and decodes the file under the process-wide decode gate, one picture at a time for the
// whole core. Waiting for the gate has no time limit and no cancellation: a decode is short and
// always ends.
Result<DecodedImage> DecodeForTiering(const std::filesystem::path& path, const ImageProbe& probe);

// A baseline JPEG of the raster's colour (alpha is not kept), quality 1 to 100.
Result<Bytes> EncodeJpeg(const RgbaRaster& raster, int quality);

}  // namespace norvalet::session
