// The image side of avatars and covers: how a chosen picture becomes a publishable avatar
// (exactly 512 x 512 PNG) or cover (JPEG, long side at most 2048), the strict check every
// published, received or re-read profile image passes before it is used, where profile files
// live and how they are replaced. Stateless; only the file writes touch the disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/session/image_resample.h"

namespace norvalet::session {

inline constexpr std::string_view kProfileAvatar = "avatar";
inline constexpr std::string_view kProfileCover = "cover";
// A picture the user chose, and a profile image as published, received or stored.
inline constexpr int64_t kMaxProfileSourceBytes = 33554432;
inline constexpr int64_t kMaxProfileImageBytes = 4194304;
inline constexpr int kAvatarSide = 512;
inline constexpr int kMaxCoverSide = 2048;

inline const ErrorKind kErrProfileSource{"资料图文件类型或大小无效"};
inline const ErrorKind kErrProfileSourceGrew{"资料图文件过大"};
inline const ErrorKind kErrAvatarType{"头像必须是 PNG 或 JPEG"};
inline const ErrorKind kErrAvatarSize{"头像原图尺寸过大"};
inline const ErrorKind kErrCoverType{"封面必须是 PNG 或 JPEG"};
inline const ErrorKind kErrCoverSize{"封面原图尺寸过大"};
inline const ErrorKind kErrProfileImage{"资料图类型或大小无效"};
inline const ErrorKind kErrCoverShape{"封面必须为最长边不超过 2048 的 JPEG"};
inline const ErrorKind kErrJpegTrailing{"JPEG 包含尾随数据或多帧"};
inline const ErrorKind kErrAvatarShape{"头像必须恰好为 512×512 PNG"};
inline const ErrorKind kErrPngTruncated{"PNG 数据截断"};
inline const ErrorKind kErrPngChunkLength{"PNG 块长度无效"};
inline const ErrorKind kErrAvatarAnimated{"头像必须是单帧 PNG"};
inline const ErrorKind kErrPngTrailing{"PNG 包含尾随数据"};
inline const ErrorKind kErrProfileKind{"资料图 kind 必须为 avatar 或 cover"};

// Exactly "avatar" or "cover".
bool IsProfileKind(std::string_view kind);

// The bytes of a regular, non-empty file of at most limit bytes.
Result<Bytes> ReadProfileSource(const std::filesystem::path& path, int64_t limit);

// A chosen PNG or JPEG as the avatar PNG: the centred square, upright, 512 x 512.
Result<Bytes> NormalizeAvatar(ByteView data);
// The centred square of a decoded picture (side s) box-reduced by a = max(1, s / 512) to side
// ceil(s / a), each pixel the rounded average of its block, premultiplied with its alpha.
RgbaRaster AvatarSquare(const DecodedImage& image);
// The centred square of a decoded picture, box-reduced by whole factors and scaled to 512 x 512
// in the orientation; premultiplied, and transparent where the picture is.
RgbaRaster ResizeAvatar(const DecodedImage& image, int64_t orientation);
// A chosen PNG or JPEG as the cover JPEG: long side at most 2048, as stored (no orientation).
Result<Bytes> PrepareCover(ByteView data);

// Refuses anything but a well-formed image of the kind's shape, and answers its raster.
Result<DecodedImage> DecodeProfileImage(ByteView data, std::string_view kind);

// root/profiles/<user hex>-avatar.png or -cover.jpg; looks at nothing on disk.
Result<std::filesystem::path> ProfilePath(const std::filesystem::path& root, std::string_view kind,
                                          const ID16& user_id);

// The system calls of an atomic write, apart so that a test can make one of them fail.
struct ProfileFileOps {
  std::function<ssize_t(int fd, const void* data, size_t n)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
  static const ProfileFileOps& System();
};

// Replaces the file at path with data: a temporary ".profile-*" file made exclusively (0600) in
// the folder (0700), written, flushed and renamed over it, then the folder flushed. A failure
// leaves the previous file in place and no temporary behind.
Status WriteProfileAtomic(const std::filesystem::path& path, ByteView data,
                          const ProfileFileOps& ops = ProfileFileOps::System());

}  // namespace norvalet::session
