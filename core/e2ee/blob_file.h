// Encrypted files ("blobs"): attachments, thumbnails, profile images and history archives
// leave the device only in this form. A blob is a 16-byte header followed by chunks sealed
// separately with ChaCha20-Poly1305, each bound to the blob ID, its index, the chunk count and
// whether it is the last, so chunks cannot be reordered, moved between blobs, dropped or
// appended. Files are streamed through two chunk buffers, reading, sealing (or opening),
// hashing and writing side by side: memory stays at two chunks whatever the size.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/secret.h"

namespace norvalet::e2ee {

inline const ErrorKind kErrAttachmentEmpty{"e2ee: 附件为空"};
inline const ErrorKind kErrAttachmentTooLarge{"e2ee: 附件超过 200 MiB"};
inline const ErrorKind kErrBlobHeaderMismatch{"e2ee: 附件文件头与描述符不符"};
inline const ErrorKind kErrAttachmentSize{"e2ee: 附件大小不符"};
inline const ErrorKind kErrAttachmentSHA256{"e2ee: 附件 SHA256 不符"};
inline const ErrorKind kErrAttachmentChunks{"e2ee: 附件块数与声明不符（可能是截断攻击）"};
inline const ErrorKind kErrBlobHeaderShort{"e2ee: blob 文件头短于 16 字节"};

inline constexpr size_t kBlobHeaderSize = 16;
inline constexpr uint8_t kBlobVersion = 1;
inline constexpr uint8_t kBlobAlgChaCha20Poly1305 = 1;
inline constexpr int64_t kMaxBlobPlaintext = 209'715'200;  // 200 MiB
inline constexpr int64_t kMaxBlobChunkSize = 4'294'967'295;
// The chunk size every caller of this system uses.
inline constexpr int64_t kBlobChunkSize = 1'048'576;
inline constexpr size_t kAttChunkAADSize = 40;

// The descriptor of a sealed blob, carried in messages as an attachment or thumbnail.
struct SealedBlob {
  ID16 BlobID{};
  SecretBytes Key;  // 32 bytes
  FixedBytes<4> NoncePrefix{};
  int64_t ChunkSize = 0;  // plaintext bytes per chunk, as requested
  int64_t Chunks = 0;
  int64_t Size = 0;         // of the encrypted file: 16 + plaintext + 16 x Chunks
  FixedBytes<32> SHA256{};  // of the whole encrypted file, header included
};

// What a blob header states. Bytes 14 and 15 of the header are not read back.
struct BlobHeader {
  uint32_t ChunkSize = 0;
  uint32_t Chunks = 0;
  FixedBytes<4> NoncePrefix{};
};

FixedBytes<kBlobHeaderSize> EncodeBlobHeader(uint32_t chunk_size, uint32_t chunks,
                                             const FixedBytes<4>& nonce_prefix);
// Reads the first 16 bytes (a header is the start of a file, so more may follow). Fails with
// kErrBlobHeaderShort, or "e2ee: 不支持的 blob ver=%d alg=%d" for a version or algorithm
// other than 1.
Result<BlobHeader> DecodeBlobHeader(ByteView bytes);

// Nonce of chunk `index`: the prefix, four zero bytes, the index big-endian.
FixedBytes<12> AttChunkNonce(const FixedBytes<4>& nonce_prefix, uint32_t index);
// Associated data of chunk `index` of `count`: domain prefix, blob ID, index, count, last flag.
FixedBytes<kAttChunkAADSize> AttChunkAAD(const ID16& blob_id, uint32_t index, uint32_t count);

// Ciphertext with the 16-byte tag appended.
Result<Bytes> SealAttChunk(uint32_t index, uint32_t count, ByteView plaintext, ByteView key,
                           const FixedBytes<4>& nonce_prefix, const ID16& blob_id);
// Fails with crypto::kErrAuthFailed when the chunk does not authenticate in this place.
Result<Bytes> OpenAttChunk(uint32_t index, uint32_t count, ByteView sealed, ByteView key,
                           const FixedBytes<4>& nonce_prefix, const ID16& blob_id);

// Encrypts src (1 byte to 200 MiB) into dst (created 0600, or truncated) under a fresh blob ID,
// key and nonce prefix drawn from `random` in that order. On failure dst may hold part of the
// ciphertext; removing it is the caller's task. File errors are returned as the system gives
// them, with a std::error_code detail.
Result<SealedBlob> SealFile(const std::filesystem::path& src, const std::filesystem::path& dst,
                            int64_t chunk_size, Random& random = DefaultRandom());

// Decrypts the blob src into dst (created 0600, or truncated) against its descriptor. Every
// header and size check runs before dst is touched. Each chunk is authenticated before its
// plaintext is written, but a later chunk can still fail (cut, swapped, tampered) after earlier
// ones are out: on any failure once dst is open it is truncated to zero bytes, so it never
// holds the plaintext of a blob that did not open in full. The empty dst stays for the caller
// to remove, as a failed open always left it.
Status OpenFile(const std::filesystem::path& src, const std::filesystem::path& dst,
                int64_t chunk_size, int64_t chunks, const ID16& blob_id, ByteView key,
                const FixedBytes<4>& nonce_prefix);

// Hashes the whole file in 1 MiB reads; kErrAttachmentSHA256 when the digest differs from
// `expected` in length or content.
Status VerifySHA256(const std::filesystem::path& path, ByteView expected);

}  // namespace norvalet::e2ee
