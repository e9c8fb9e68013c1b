/*
 * Turns the headers of posts and comments into bytes and back. Writer and parser must keep the
 * same field order, since those bytes are also authenticated and signed. Parsing checks the length
 * first, which is what lets the fixed fields be read without further checks.
 */
#include "core/e2ee/moments_header.h"

#include <fmt/format.h>

#include "core/base/codec.h"

namespace norvalet::e2ee {

Result<Bytes> PostHeader::Encode() const {
  // Measured before anything is written, since the length field has 16 bits. An oversized single
  // value is reported with its type, an oversized total with the general error.
  auto ext_len = wire::ExtLength(Ext);
  if (!ext_len) {
    if (ext_len.error().fault == wire::ExtSizeError::kValueTooLong) {
      return Fail(Error(fmt::format("e2ee: post TLV 0x{:02x} 超长", ext_len.error().type)));
    }
    return Fail(kErrPostExtTooLong);
  }
  ByteWriter w(kPostHeaderFixedSize + *ext_len);
  w.U8(Ver).U8(Suite).Raw(PostID).Raw(AuthorUID).U32(EpochID).I64(CreatedAt).U8(Visibility);
  w.U16(*ext_len);
  wire::WriteExt(w, Ext);
  return w.Take();
}

Result<PostHeader> ParsePostHeader(ByteView b) {
  if (b.size() < kPostHeaderFixedSize) {
    return Fail(Error(fmt::format("e2ee: postHdr 短于 {} 字节", kPostHeaderFixedSize)));
  }
  ByteReader r(b);
  PostHeader h;
  h.Ver = *r.U8();
  if (h.Ver != 1) return Fail(Error(fmt::format("e2ee: 不支持的 postHdr 版本 {}", h.Ver)));
  h.Suite = *r.U8();
  if (h.Suite != 1) return Fail(Error(fmt::format("e2ee: 不支持的密码套件 {}", h.Suite)));
  r.Fixed(h.PostID);
  r.Fixed(h.AuthorUID);
  h.EpochID = *r.U32();
  h.CreatedAt = *r.I64();
  h.Visibility = *r.U8();
  const size_t ext_len = *r.U16();
  // The length must match exactly: if the extensions are said to take 5 bytes, the header must
  // have 49 + 5 = 54. Missing and surplus bytes are both refused.
  if (b.size() != kPostHeaderFixedSize + ext_len) return Fail(kErrPostExtLen);
  auto ext = wire::ReadExt(r.Rest());
  if (!ext) return Fail(kErrPostTLV);
  h.Ext = std::move(*ext);
  return h;
}

// Cannot fail, unlike the post header, because no field varies in size: 1 + 4 * 16 + 4 + 8 + 16 =
// 93.
Bytes CommentHeader::Encode() const {
  ByteWriter w(kCommentHeaderSize);
  w.U8(Ver).Raw(CommentID).Raw(PostID).Raw(AuthorUID).Raw(CommenterUID);
  w.U32(EpochID).I64(CreatedAt).Raw(ReplyToCommentID);
  return w.Take();
}

Result<CommentHeader> ParseCommentHeader(ByteView b) {
  if (b.size() != kCommentHeaderSize) {
    return Fail(
        Error(fmt::format("e2ee: commentHdr 应为 {} 字节，实际 {}", kCommentHeaderSize, b.size())));
  }
  ByteReader r(b);
  CommentHeader h;
  h.Ver = *r.U8();
  if (h.Ver != 1) return Fail(Error(fmt::format("e2ee: 不支持的 commentHdr 版本 {}", h.Ver)));
  r.Fixed(h.CommentID);
  r.Fixed(h.PostID);
  r.Fixed(h.AuthorUID);
  r.Fixed(h.CommenterUID);
  h.EpochID = *r.U32();
  h.CreatedAt = *r.I64();
  r.Fixed(h.ReplyToCommentID);
  return h;
}

}  // namespace norvalet::e2ee
