#include "core/session/image_codec.h"

namespace norvalet::session {

Result<ImageProbe> ProbeImage(const std::filesystem::path& path) {
  (void)path;
  return Fail(Error("session: 暂不支持图片探测"));
}

Result<std::optional<EncodedImage>> CompressImage(const std::filesystem::path& path,
                                                  const ImageProbe* probe) {
  (void)path;
  (void)probe;
  return std::optional<EncodedImage>();
}

Result<std::optional<EncodedImage>> MakeThumbnail(const std::filesystem::path& path,
                                                  const ImageProbe* probe) {
  (void)path;
  (void)probe;
  return std::optional<EncodedImage>();
}

}  // namespace norvalet::session
