// The binary headers of moments posts and comments. Their exact bytes are the associated data
// of the item's ciphertext and part of what its signature covers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/wire/ext.h"

namespace norvalet::e2ee {

inline const ErrorKind kErrPostExtTooLong{"e2ee: post ext 总长超过 65535"};
inline const ErrorKind kErrPostExtLen{"e2ee: postHdr extLen 不符"};
inline const ErrorKind kErrPostTLV{"e2ee: postHdr TLV 损坏"};

inline constexpr size_t kPostHeaderFixedSize = 49;
inline constexpr size_t kCommentHeaderSize = 93;

struct PostHeader {
  uint8_t Ver = 1;
  uint8_t Suite = 1;
  ID16 PostID{};
  ID16 AuthorUID{};
  uint32_t EpochID = 0;
  int64_t CreatedAt = 0;  // Unix milliseconds
  uint8_t Visibility = 0;
  std::vector<wire::TLV> Ext;

  // 49 bytes plus the extensions; the fixed fields are written as they are.
  Result<Bytes> Encode() const;
};

// Strict parse; extension values are copied, in order, repeats included.
Result<PostHeader> ParsePostHeader(ByteView b);

struct CommentHeader {
  uint8_t Ver = 1;
  ID16 CommentID{};
  ID16 PostID{};
  ID16 AuthorUID{};  // the post's author
  ID16 CommenterUID{};
  uint32_t EpochID = 0;     // the post's epoch
  int64_t CreatedAt = 0;    // Unix milliseconds
  ID16 ReplyToCommentID{};  // all zero when the comment answers none

  // Exactly 93 bytes.
  Bytes Encode() const;
};

Result<CommentHeader> ParseCommentHeader(ByteView b);

}  // namespace norvalet::e2ee
