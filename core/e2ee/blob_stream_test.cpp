/*
 * Seals pseudorandom plaintexts with SealFile, feeds the sealed bytes to BlobStreamOpener in
 * pieces of chosen sizes, and checks the plaintext handed on and the errors answered. Refusals are
 * compared with those of the download-then-open road, which OnDisk plays through on the same
 * bytes, so both must give the same text. The fixture keeps its files in one temporary directory
 * under fixed names, so a later Seal overwrites an earlier one's files and the tests work from the
 * bytes held in memory.
 */
#include "core/e2ee/blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/e2ee/blob_file.h"
#include "testing/support/temp_dir.h"

namespace norvalet::e2ee {
// Named: the test sources of this folder are compiled together.
namespace blob_stream_test {

namespace fs = std::filesystem;

Bytes Pseudorandom(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

void WriteBytes(const fs::path& path, ByteView data) {
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the caller opens it again.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A plaintext sealed by SealFile, with its descriptor.
struct Sealed {
  Bytes plain;
  Bytes blob;
  SealedBlob desc;
};

class BlobStreamTest : public ::testing::Test {
 protected:
  Sealed Seal(size_t size, int64_t chunk_size) {
    Sealed s;
    s.plain = Pseudorandom(size, static_cast<uint32_t>(size));
    WriteBytes(dir_ / "plain", s.plain);
    auto sealed = SealFile(dir_ / "plain", dir_ / "sealed", chunk_size);
    EXPECT_TRUE(sealed) << sealed.error().Text();
    s.desc = std::move(*sealed);
    s.blob = ReadBytes(dir_ / "sealed");
    return s;
  }

  static BlobStreamOpener::Blob Describe(const Sealed& s, int64_t size) {
    BlobStreamOpener::Blob b;
    b.size = size;
    b.chunk_size = s.desc.ChunkSize;
    b.chunks = s.desc.Chunks;
    b.blob_id = s.desc.BlobID;
    b.key = s.desc.Key;
    b.nonce_prefix = s.desc.NoncePrefix;
    b.sha256 = s.desc.SHA256;
    return b;
  }

  // The bytes fed `piece` at a time; what reached the output, and how the stream ended.
  struct Outcome {
    Bytes out;
    Status write;
    Status finish;
  };
  static Outcome Stream(BlobStreamOpener::Blob blob, ByteView sealed, size_t piece) {
    Outcome o;
    auto opener = BlobStreamOpener::Make(std::move(blob), [&o](ByteView p) {
      o.out.insert(o.out.end(), p.begin(), p.end());
      return Ok();
    });
    EXPECT_TRUE(opener) << opener.error().Text();
    for (size_t off = 0; off < sealed.size() && o.write; off += piece) {
      o.write = (*opener)->Write(sealed.subspan(off, std::min(piece, sealed.size() - off)));
    }
    // Finish is asked only when no write was refused; otherwise `finish` keeps its initial value
    // and says nothing about the stream.
    if (o.write) o.finish = (*opener)->Finish();
    return o;
  }

  // How the download-then-open road answers the same bytes: the digest, the length, then
  // OpenFile.
  Status OnDisk(const BlobStreamOpener::Blob& b, ByteView sealed) {
    WriteBytes(dir_ / "got", sealed);
    // The digest comes before the length, so bytes that are both cut short and off the sender's
    // digest answer kErrAttachmentSHA256, not a size error.
    RETURN_IF_ERROR(VerifySHA256(dir_ / "got", b.sha256));
    // Header of 16 bytes, plaintext, and a 16-byte tag per chunk: 2500 bytes in chunks of 1000
    // make 16 + 2500 + 48 = 2564.
    if (static_cast<int64_t>(sealed.size()) != 16 + b.size + 16 * b.chunks) {
      return Fail(JoinLines({Error(kErrAttachmentSize), Error(kErrAttachmentChunks)}));
    }
    return OpenFile(dir_ / "got", dir_ / "opened", b.chunk_size, b.chunks, b.blob_id, b.key.view(),
                    b.nonce_prefix);
  }

  testsupport::TempDir dir_{"blob-stream-test"};
};

TEST_F(BlobStreamTest, OpensWhatArrivesInAnyPieces) {
  // Sizes around the chunk boundaries: a single byte in a large chunk, exactly one chunk, a short
  // last chunk, a full last chunk, and three chunks of 1 MiB.
  struct Case {
    size_t size;
    int64_t chunk_size;
  } cases[] = {{1, 1 << 20}, {1000, 1000}, {2500, 1000}, {3000, 1000}, {3 << 20, 1 << 20}};
  for (const Case& c : cases) {
    const Sealed s = Seal(c.size, c.chunk_size);
    // 1017 is one byte more than a sealed chunk of 1000 (1016), so piece boundaries drift against
    // chunk boundaries; the last entry delivers the blob in a single write.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{1017}, s.blob.size()}) {
      SCOPED_TRACE(testing::Message() << c.size << "/" << c.chunk_size << " in " << piece);
      const Outcome o = Stream(Describe(s, static_cast<int64_t>(c.size)), s.blob, piece);
      ASSERT_TRUE(o.write) << o.write.error().Text();
      ASSERT_TRUE(o.finish) << o.finish.error().Text();
      EXPECT_TRUE(o.out == s.plain);
    }
  }
}

// Every refusal: the stream answers what the check of the downloaded file would, and no
// plaintext of a chunk that did not authenticate, or of any chunk after it, reaches the output.
TEST_F(BlobStreamTest, RefusesWhatTheFileCheckRefusesWithItsErrors) {
  // Sealed as 2564 bytes: the header at 0, chunks at 16, 1032 and 2048, the last one holding 500
  // bytes and its tag.
  const size_t size = 2500;
  const Sealed s = Seal(size, 1000);
  // Takes the digest over the altered bytes, so the digest check passes and a later check has to
  // refuse them.
  auto with_digest = [](Bytes blob) { return std::pair{blob, crypto::Sha256(blob)}; };
  struct Case {
    std::string name;
    std::function<std::pair<Bytes, FixedBytes<32>>()> make;
    const ErrorKind& kind;
    size_t plain_out;  // plaintext bytes the output may have received
  } cases[] = {
      {"last chunk tampered, digest of the tampered file",
       [&] {
         Bytes b = s.blob;
         // Byte 2544 is in the last chunk's ciphertext, whose tag starts at 2548; the first two
         // chunks still open, hence up to 2000 bytes out.
         b[b.size() - 20] ^= 1;
         return with_digest(b);
       },
       crypto::kErrAuthFailed, 2000},
      {"first chunk tampered, digest of the tampered file",
       [&] {
         Bytes b = s.blob;
         b[20] ^= 1;
         return with_digest(b);
       },
       crypto::kErrAuthFailed, 0},
      {"two chunks swapped",
       [&] {
         Bytes b = s.blob;
         // Exchanges sealed chunks 0 and 1 whole. Each is intact, but its nonce and associated
         // data carry its index, so it fails in the other place.
         std::swap_ranges(b.begin() + 16, b.begin() + 16 + 1016, b.begin() + 16 + 1016);
         return with_digest(b);
       },
       crypto::kErrAuthFailed, 0},
      {"header states another nonce prefix",
       [&] {
         Bytes b = s.blob;
         b[10] ^= 1;
         return with_digest(b);
       },
       kErrBlobHeaderMismatch, 0},
      {"last chunk tampered, the sender's digest",
       [&] {
         Bytes b = s.blob;
         b[b.size() - 1] ^= 1;
         return std::pair{b, s.desc.SHA256};
       },
       kErrAttachmentSHA256, 2000},
      {"cut short, digest of what came",
       [&] { return with_digest(Bytes(s.blob.begin(), s.blob.end() - 100)); }, kErrAttachmentSize,
       2000},
      {"cut short, the sender's digest",
       [&] {
         return std::pair{Bytes(s.blob.begin(), s.blob.end() - 100), s.desc.SHA256};
       },
       kErrAttachmentSHA256, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, digest] = c.make();
    BlobStreamOpener::Blob blob = Describe(s, size);
    blob.sha256 = digest;
    // OnDisk reads `blob` before Stream takes it by move.
    const Status on_disk = OnDisk(blob, bytes);
    ASSERT_FALSE(on_disk);
    const Outcome o = Stream(std::move(blob), bytes, 13);
    // Write accepts even the altered bytes; the refusal is expected from Finish, once everything
    // has come.
    ASSERT_TRUE(o.write) << o.write.error().Text();
    ASSERT_FALSE(o.finish);
    EXPECT_TRUE(o.finish.error().Is(c.kind)) << o.finish.error().Text();
    EXPECT_EQ(o.finish.error().Text(), on_disk.error().Text());
    EXPECT_LE(o.out.size(), c.plain_out);
    // Whatever came out must be a prefix of the plaintext, however short.
    EXPECT_TRUE(std::equal(o.out.begin(), o.out.end(), s.plain.begin()));
  }
}

TEST_F(BlobStreamTest, TakesNoByteBeyondTheSealedSize) {
  const Sealed s = Seal(2500, 1000);
  auto opener = BlobStreamOpener::Make(Describe(s, 2500), [](ByteView) { return Ok(); });
  ASSERT_TRUE(opener);
  EXPECT_EQ((*opener)->SealedSize(), static_cast<int64_t>(s.blob.size()));
  ASSERT_TRUE((*opener)->Write(ByteView(s.blob).first(s.blob.size() - 1)));
  const uint8_t two[2] = {s.blob.back(), 0};
  const Status over = (*opener)->Write(two);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(kErrAttachmentSize));
  // The refused bytes were not taken: the last one alone still completes the blob.
  ASSERT_TRUE((*opener)->Write(ByteView(two, 1)));
  EXPECT_TRUE((*opener)->Finish());
}

TEST_F(BlobStreamTest, ShapesThatCannotOpenAreRefusedFirstAndOutputErrorsEndTheStream) {
  const Sealed s = Seal(2500, 1000);
  struct Case {
    std::string name;
    std::function<void(BlobStreamOpener::Blob&)> edit;
    const ErrorKind& kind;
  } cases[] = {
      {"count does not fit", [](auto& b) { b.chunks = 2; }, kErrAttachmentChunks},
      {"no plaintext", [](auto& b) { b.size = 0; }, kErrAttachmentSize},
      {"too large",
       [](auto& b) {
         b.size = kMaxBlobPlaintext + 1;
         // The count is recomputed to fit the size, so that the limit is the one thing exceeded.
         b.chunks = (b.size - 1) / b.chunk_size + 1;
       },
       kErrAttachmentTooLarge},
      {"short key", [](auto& b) { b.key = SecretBytes(16); }, crypto::kErrBadKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlobStreamOpener::Blob blob = Describe(s, 2500);
    c.edit(blob);
    auto opener = BlobStreamOpener::Make(std::move(blob), [](ByteView) { return Ok(); });
    ASSERT_FALSE(opener);
    EXPECT_TRUE(opener.error().Is(c.kind)) << opener.error().Text();
  }

  const ErrorKind full{"disk full"};
  int calls = 0;
  // The whole blob goes in with one Write; the error of the second output call has to come back
  // from that Write, and the count of two shows that the output is not called again.
  auto opener = BlobStreamOpener::Make(Describe(s, 2500),
                                       [&](ByteView) { return ++calls == 2 ? Fail(full) : Ok(); });
  ASSERT_TRUE(opener);
  const Status st = (*opener)->Write(s.blob);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(full));
  EXPECT_EQ(calls, 2);
}

}  // namespace blob_stream_test
}  // namespace norvalet::e2ee
