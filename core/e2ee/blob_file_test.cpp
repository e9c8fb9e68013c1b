/*
 * Exercises sealing a file into a chunked, authenticated blob and opening it again, first against
 * fixed bytes and then by round trips, refusals and tampering. Tests using the fixture share one
 * temporary directory for their source, sealed and output files, and usually seal known plaintext,
 * alter the blob or its descriptor, then open it. After a failure they check not only the error
 * but also what became of the destination: never created, left as it was, or emptied. Header and
 * chunk functions are also tested alone, without files.
 */
#include "core/e2ee/blob_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int64_t kMiB = 1 << 20;

// Hands out 0, 1, 2, ... so the blob ID, key and nonce prefix are known in advance.
class CountingRandom final : public Random {
 public:
  // The counter carries on from one call to the next, so the bytes a caller gets depend on the
  // order of its draws. Drawing a 16-byte blob ID, a 32-byte key and a 4-byte prefix uses 00 to 33
  // hex. After 255 the counter wraps to 0.
  Status Fill(std::span<uint8_t> out) override {
    for (uint8_t& b : out) b = next_++;
    return Ok();
  }

 private:
  uint8_t next_ = 0;
};

// Lets a test make the random source the one step that fails, so the error and the absence of a
// destination can be tied to it.
class FailingRandom final : public Random {
 public:
  Status Fill(std::span<uint8_t>) override { return Fail(kErrRandom); }
};

// The standard fixes the output of mt19937 for a given seed, so the same arguments give the same
// bytes on every run and a failing size can be reproduced. Each byte keeps the low 8 bits of one
// 32-bit draw. This is test data only, never key material for real use.
Bytes Pseudorandom(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

Bytes FromHex(std::string_view hex) { return HexDecode(hex).value(); }

// Gives each test its own directory, so fixed names such as "plain", "blob" and "out" cannot
// collide between tests. Within one test those names are reused, and a later write replaces the
// earlier content.
class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "blob_file_test.XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, which is why it needs the mutable
    // buffer of tmpl and why dir_ is taken from tmpl afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(std::string_view name) const { return dir_ / name; }

  // Replaces an existing file of that name, so loops can write "bad" or "out" again without
  // removing it first.
  fs::path Write(std::string_view name, ByteView data) const {
    const fs::path p = Path(name);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(f.good());
    return p;
  }

  // A file of `size` zero bytes that occupies no disk space.
  fs::path Sparse(std::string_view name, int64_t size, ByteView head = {}) const {
    // The head is written first and the file then extended to the full size, with the gap reading
    // as zeros. Resizing first would be undone, because Write truncates.
    const fs::path p = Write(name, head);
    fs::resize_file(p, static_cast<uintmax_t>(size));
    return p;
  }

  // A file that cannot be opened gives empty bytes rather than an error, so comparisons against
  // expected non-empty content also catch a missing file.
  static Bytes Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  // Keeps only the nine permission bits, so the result compares directly with 0600 without the
  // file type bits.
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  // Seals `plain` with chunk size `chunk_size` into "blob".
  SealedBlob SealBytes(ByteView plain, int64_t chunk_size) {
    // The plaintext stays behind as "plain", and a second call overwrites both it and "blob". A
    // test that needs the earlier blob must read its bytes before sealing again.
    auto blob = SealFile(Write("plain", plain), Path("blob"), chunk_size);
    EXPECT_TRUE(blob.has_value()) << blob.error().Text();
    return std::move(blob).value();
  }

  // Hands over the descriptor fields that opening needs. SHA256 and Size are not among them, so a
  // changed file reaches the header, length and chunk checks instead of being stopped by its
  // digest; VerifySHA256 is tested separately.
  Status Open(const fs::path& src, const SealedBlob& b, const fs::path& dst) {
    return OpenFile(src, dst, b.ChunkSize, b.Chunks, b.BlobID, b.Key, b.NoncePrefix);
  }

  fs::path dir_;
};

// Bytes computed independently (Python's cryptography package) from the counting random
// source: blob ID 00..0f, key 10..2f, nonce prefix 30..33, chunk size 8.
constexpr std::string_view kGoldenPlain = "hello, blob world";
constexpr std::string_view kGoldenBlob =
    "010100000008000000033031323300001d03bef717cac71b489e316afc260faa25a18836a1fea22904ad917d"
    "70e84dc095a0d11d10223b4330164c5cd0b99ff044608febf19ad8f074df18549809aaaae1";
constexpr std::string_view kGoldenSHA256 =
    "f5b3a08969f58708f93ebeb36530c22bf55b95dae6c9a2b3c7f1cc5e7be17539";

// Pins the on-disk format. A round trip alone would still pass if sealing and opening changed
// together, whereas fixed bytes show any change to the layout, nonce, associated data or order of
// random draws. The 17 plaintext bytes in chunks of 8 give pieces of 8, 8 and 1, so the size is 16
// + 17 + 3 * 16 = 81.
TEST_F(BlobFileTest, SealMatchesIndependentVector) {
  CountingRandom random;
  auto blob = SealFile(Write("plain", AsBytes(kGoldenPlain)), Path("blob"), 8, random);
  ASSERT_TRUE(blob.has_value()) << blob.error().Text();
  EXPECT_EQ(Read(Path("blob")), FromHex(kGoldenBlob));
  EXPECT_EQ(HexEncode(blob->SHA256), kGoldenSHA256);
  EXPECT_EQ(HexEncode(blob->BlobID), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(HexEncode(blob->Key),
            "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f");
  EXPECT_EQ(HexEncode(blob->NoncePrefix), "30313233");
  EXPECT_EQ(blob->ChunkSize, 8);
  EXPECT_EQ(blob->Chunks, 3);
  EXPECT_EQ(blob->Size, 81);

  // The single-chunk functions speak the same format as the file stream.
  const Bytes golden = FromHex(kGoldenBlob);
  // Skips the header and two full sealed chunks of 8 + 16 bytes, so the view starts at offset 64
  // and holds the last 17 bytes: one byte of ciphertext and its tag.
  const ByteView last_sealed = ByteView(golden).subspan(16 + 2 * (8 + 16));
  auto sealed = SealAttChunk(2, 3, AsBytes("d"), blob->Key, blob->NoncePrefix, blob->BlobID);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(*sealed, ToBytes(last_sealed));
  auto opened = OpenAttChunk(2, 3, last_sealed, blob->Key, blob->NoncePrefix, blob->BlobID);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(ToString(*opened), "d");

  ASSERT_TRUE(Open(Path("blob"), *blob, Path("out")).has_value());
  EXPECT_EQ(ToString(Read(Path("out"))), kGoldenPlain);
}

// Each case checks the reported sizes, the header, the digest and the recovered plaintext. The
// files are reused from case to case, so a long blob followed by a shorter one also needs the old
// content gone.
TEST_F(BlobFileTest, SizesRoundTrip) {
  struct Case {
    int64_t size;
    int64_t chunk_size;
    int64_t chunks;
  };
  const Case cases[] = {
      {1, kMiB, 1},               // a 33-byte blob that still states the requested chunk size
      {kMiB, kMiB, 1},            // exactly one chunk
      {kMiB + 1, kMiB, 2},        // one byte spills into a second chunk
      {2 * kMiB, kMiB, 2},        //
      {2 * kMiB + 1, kMiB, 3},    // last chunk of 1 byte
      {1000, 7, 143},             // many chunks, last one short
      {5, 1, 5},                  // smallest chunk size
      {3, kMaxBlobChunkSize, 1},  // largest chunk size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " chunk " << c.chunk_size);
    const Bytes plain = Pseudorandom(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
    const SealedBlob blob = SealBytes(plain, c.chunk_size);

    const Bytes sealed = Read(Path("blob"));
    EXPECT_EQ(blob.Chunks, c.chunks);
    EXPECT_EQ(blob.ChunkSize, c.chunk_size);
    // The blob is a 16-byte header, the plaintext, and a 16-byte tag for each chunk. For 1000
    // bytes in chunks of 7 there are 142 full chunks and one of 6, so 16 + 1000 + 16 * 143 = 3304.
    EXPECT_EQ(blob.Size, 16 + c.size + 16 * c.chunks);
    EXPECT_EQ(static_cast<int64_t>(sealed.size()), blob.Size);
    EXPECT_EQ(blob.SHA256, crypto::Sha256(sealed));
    EXPECT_EQ(blob.Key.size(), 32u);
    EXPECT_EQ(Mode(Path("blob")), 0600u);

    auto header = DecodeBlobHeader(sealed);
    ASSERT_TRUE(header.has_value());
    // The header states the requested chunk size even when the plaintext is shorter. With 3 bytes
    // and the largest chunk size, the blob is just 35 bytes long.
    EXPECT_EQ(header->ChunkSize, static_cast<uint64_t>(c.chunk_size));
    EXPECT_EQ(header->Chunks, static_cast<uint64_t>(c.chunks));
    EXPECT_EQ(header->NoncePrefix, blob.NoncePrefix);
    EXPECT_EQ(sealed[0], 1);
    EXPECT_EQ(sealed[1], 1);
    // The last two header bytes are reserved and written as zero.
    EXPECT_EQ(sealed[14], 0);
    EXPECT_EQ(sealed[15], 0);

    EXPECT_TRUE(VerifySHA256(Path("blob"), blob.SHA256).has_value());
    const Status opened = Open(Path("blob"), blob, Path("out"));
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(Read(Path("out")), plain);
    EXPECT_EQ(Mode(Path("out")), 0600u);
  }
}

// Seals the same plaintext twice, so any value that depended on the content or was kept between
// calls would repeat. The prefix has only 4 bytes, so two uniformly random ones still match about
// once in 2^32 runs.
TEST_F(BlobFileTest, EachSealDrawsFreshSecrets) {
  const SealedBlob a = SealBytes(AsBytes("same"), kMiB);
  const SealedBlob b = SealBytes(AsBytes("same"), kMiB);
  EXPECT_NE(a.BlobID, b.BlobID);
  EXPECT_FALSE(Equal(a.Key, b.Key));
  EXPECT_NE(a.NoncePrefix, b.NoncePrefix);
}

TEST_F(BlobFileTest, ExistingDestinationsAreTruncated) {
  // The old file is much longer than the new blob, which takes 16 + 5 + 2 * 16 = 53 bytes. Without
  // truncation the rest of the 5000 bytes would trail it, and the size comparison would fail.
  Write("blob", Pseudorandom(5000, 1));
  const SealedBlob blob = SealBytes(AsBytes("short"), 4);
  EXPECT_EQ(static_cast<int64_t>(Read(Path("blob")).size()), blob.Size);

  Write("out", Pseudorandom(5000, 2));
  ASSERT_TRUE(Open(Path("blob"), blob, Path("out")).has_value());
  EXPECT_EQ(ToString(Read(Path("out"))), "short");
}

// Bad input is refused by size and chunk size before a destination appears, so a failed call
// leaves nothing to clean up. The texts are compared in full because the offending value is part
// of them.
TEST_F(BlobFileTest, SealRefusals) {
  struct Case {
    std::string name;
    int64_t size;
    int64_t chunk_size;
    const ErrorKind* kind;
    std::string text;
  };
  // The limits are tried one step outside: 200 MiB is 209715200 bytes, so the source has
  // 209715201, and the chunk size goes one past the largest 32-bit value. A 32-bit conversion made
  // too early would turn that 2^32 into 0.
  const Case cases[] = {
      {"empty", 0, kMiB, &kErrAttachmentEmpty, "e2ee: 附件为空"},
      {"over limit", kMaxBlobPlaintext + 1, kMiB, &kErrAttachmentTooLarge,
       "e2ee: 附件超过 200 MiB: 209715201"},
      {"chunk size 0", 10, 0, &kErrAttachmentSize, "e2ee: 附件大小不符: 无效的 chunkSize=0"},
      {"chunk size -1", 10, -1, &kErrAttachmentSize, "e2ee: 附件大小不符: 无效的 chunkSize=-1"},
      {"chunk size 2^32", 10, kMaxBlobChunkSize + 1, &kErrAttachmentSize,
       "e2ee: 附件大小不符: 无效的 chunkSize=4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is sparse, so the case over the limit needs no 200 MiB of disk or memory.
    const fs::path src = Sparse("src", c.size);
    auto blob = SealFile(src, Path("dst"), c.chunk_size);
    ASSERT_FALSE(blob.has_value());
    EXPECT_TRUE(blob.error().Is(*c.kind));
    EXPECT_EQ(blob.error().Text(), c.text);
    EXPECT_FALSE(fs::exists(Path("dst"))) << "refused before the destination is created";
  }
}

// Failures that are not about the attachment keep their own kind. System errors carry a
// std::error_code as detail, which callers can compare without parsing the text.
TEST_F(BlobFileTest, SealPassesSystemAndRandomErrorsThrough) {
  auto missing = SealFile(Path("missing"), Path("dst"), kMiB);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), StartsWith("open "));
  ASSERT_NE(missing.error().Detail<std::error_code>(), nullptr);
  EXPECT_EQ(*missing.error().Detail<std::error_code>(), std::errc::no_such_file_or_directory);

  const fs::path src = Write("src", AsBytes("data"));
  FailingRandom failing;
  auto no_random = SealFile(src, Path("dst"), kMiB, failing);
  ASSERT_FALSE(no_random.has_value());
  EXPECT_TRUE(no_random.error().Is(kErrRandom));
  // The random values are drawn before the destination is created, so a failing source leaves no
  // empty file behind.
  EXPECT_FALSE(fs::exists(Path("dst")));

  auto no_dir = SealFile(src, Path("no/such/dir"), kMiB);
  ASSERT_FALSE(no_dir.has_value());
  ASSERT_NE(no_dir.error().Detail<std::error_code>(), nullptr);
  EXPECT_EQ(*no_dir.error().Detail<std::error_code>(), std::errc::no_such_file_or_directory);

  // A directory opens and has a size, but its first read fails: in chunks small enough that
  // the steps run on their own threads, the read's error still ends the call.
  fs::create_directory(Path("folder"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("folder").c_str(), &st), 0);
  // A quarter of the directory's size becomes the chunk size, giving four or more chunks; 4096
  // bytes, for example, make chunks of 1024. Below 4 the division gives 0, which is refused as a
  // chunk size before any read takes place.
  if (st.st_size < 4) GTEST_SKIP() << "directories here have no size to read";
  auto unreadable = SealFile(Path("folder"), Path("dst"), st.st_size / 4);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error().Text(), StartsWith("read "));
  ASSERT_NE(unreadable.error().Detail<std::error_code>(), nullptr);
  EXPECT_EQ(*unreadable.error().Detail<std::error_code>(), std::errc::is_a_directory);
}

// sysfs attributes claim 4096 bytes and hold fewer: a source that ends before its stated size.
TEST_F(BlobFileTest, SealNoticesASourceShorterThanItsSize) {
  const fs::path src = "/sys/devices/system/cpu/online";
  std::error_code ec;
  // On failure file_size returns the largest uintmax_t value, so the comparison with 4096 already
  // sends that case to the skip.
  if (fs::file_size(src, ec) != 4096 || ec) GTEST_SKIP() << "no sysfs attribute to read";
  const size_t real = Read(src).size();
  ASSERT_LT(real, 4096u);

  auto blob = SealFile(src, Path("dst"), kMiB);
  ASSERT_FALSE(blob.has_value());
  EXPECT_TRUE(blob.error().Is(kErrAttachmentSize));
  // The message carries both the size stated at the start and the bytes actually read, so the
  // expected text is built from the real length, which varies between machines.
  EXPECT_EQ(blob.error().Text(), fmt::format("e2ee: 附件大小不符: 期望 4096，实际 {}", real));
}

// The limit is inclusive: exactly 200 MiB must pass in both directions. In chunks of 1 MiB that is
// 200 chunks and a blob of 209715200 + 16 + 3200 bytes.
TEST_F(BlobFileTest, LargestPlaintextSealsAndOpens) {
  const fs::path src = Sparse("src", kMaxBlobPlaintext);
  auto blob = SealFile(src, Path("blob"), kMiB);
  ASSERT_TRUE(blob.has_value()) << blob.error().Text();
  EXPECT_EQ(blob->Chunks, 200);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Path("blob"))), blob->Size);
  EXPECT_TRUE(VerifySHA256(Path("blob"), blob->SHA256).has_value());
  ASSERT_TRUE(Open(Path("blob"), *blob, Path("out")).has_value());
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Path("out"))), kMaxBlobPlaintext);
}

TEST_F(BlobFileTest, OpenRefusesAPlaintextOverTheLimit) {
  // Sized to fit 201 chunks of 1 MiB exactly, the last of 1 byte; nothing is decrypted.
  FixedBytes<4> prefix{1, 2, 3, 4};
  const auto header = EncodeBlobHeader(kMiB, 201, prefix);
  // The file length must agree with the header, or the call would fail on size or chunk count
  // first. It is 16 + 209715201 + 3216 = 209718433 bytes, which leaves the plaintext limit as the
  // reason for refusal.
  const fs::path src = Sparse("src", 16 + kMaxBlobPlaintext + 1 + 16 * 201, header);
  const Status s = OpenFile(src, Path("out"), kMiB, 201, ID16{}, Key32{}, prefix);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(kErrAttachmentTooLarge));
  EXPECT_EQ(s.error().Text(), "e2ee: 附件超过 200 MiB");
  EXPECT_FALSE(fs::exists(Path("out")));
}

TEST(BlobHeaderTest, EncodeAndDecode) {
  const FixedBytes<4> prefix{0xde, 0xad, 0xbe, 0xef};
  // Each digit pair differs, so a swapped field or byte order shows at once. The bytes are
  // version, algorithm, a 4-byte chunk size, a 4-byte count, both most significant byte first, the
  // 4-byte prefix and two reserved zeros.
  const auto h = EncodeBlobHeader(0x01020304, 0x0a0b0c0d, prefix);
  EXPECT_EQ(HexEncode(h), "0101010203040a0b0c0ddeadbeef0000");

  Bytes longer(h.begin(), h.end());
  longer[14] = 0xff;       // the two reserved bytes are not read back
  longer.push_back(0x55);  // nor is what follows the header
  auto d = DecodeBlobHeader(longer);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->ChunkSize, 0x01020304u);
  EXPECT_EQ(d->Chunks, 0x0a0b0c0du);
  EXPECT_EQ(d->NoncePrefix, prefix);

  // One byte less than a header is its own error kind, raised without reading the missing byte.
  auto short_header = DecodeBlobHeader(ByteView(h).first(15));
  ASSERT_FALSE(short_header.has_value());
  EXPECT_TRUE(short_header.error().Is(kErrBlobHeaderShort));
  EXPECT_EQ(short_header.error().Text(), "e2ee: blob 文件头短于 16 字节");

  struct Case {
    uint8_t ver, alg;
    std::string text;
  };
  // Version and algorithm must both be supported. The message names both, whichever is wrong, and
  // prints them as decimal numbers, so 255 is not shown as a character.
  for (const Case& c : {Case{2, 1, "e2ee: 不支持的 blob ver=2 alg=1"},
                        Case{1, 0, "e2ee: 不支持的 blob ver=1 alg=0"},
                        Case{0, 255, "e2ee: 不支持的 blob ver=0 alg=255"}}) {
    Bytes bad(h.begin(), h.end());
    bad[0] = c.ver;
    bad[1] = c.alg;
    auto r = DecodeBlobHeader(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

// Fixes the inputs that bind a chunk to its place; changing either layout would make existing
// blobs fail to authenticate.
TEST(AttChunkTest, LayoutOfNonceAndAssociatedData) {
  const FixedBytes<4> prefix{0xa1, 0xa2, 0xa3, 0xa4};
  // The nonce is the 4-byte prefix followed by the index as 8 bytes, most significant first. Under
  // one key and prefix it is therefore distinct for every index.
  EXPECT_EQ(HexEncode(AttChunkNonce(prefix, 0x01020304)), "a1a2a3a40000000001020304");

  ID16 id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xf0 + i);
  const std::string domain = HexEncode(AsBytes(kFileChunkPrefix));
  const std::string id_hex = HexEncode(id);
  // The associated data is the domain prefix, blob ID, 4-byte index, 4-byte count and a flag byte
  // for the last chunk. With a count of 2, index 0 ends in 00 and index 1 in 01.
  EXPECT_EQ(HexEncode(AttChunkAAD(id, 0, 2)), domain + id_hex + "000000000000000200");
  EXPECT_EQ(HexEncode(AttChunkAAD(id, 1, 2)), domain + id_hex + "000000010000000201");
}

// A chunk opens only at the index, count and blob it was sealed for, under its key and nonce.
TEST(AttChunkTest, ChunkIsBoundToItsPlace) {
  const Bytes key = Pseudorandom(32, 7);
  const FixedBytes<4> prefix{9, 9, 9, 9};
  const ID16 blob{1};
  auto sealed = SealAttChunk(1, 3, AsBytes("middle"), key, prefix, blob);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->size(), 6u + 16u);

  const Bytes other_key = Pseudorandom(32, 8);
  struct Case {
    std::string name;
    uint32_t index, count;
    ByteView key;
    FixedBytes<4> prefix;
    ID16 blob;
  };
  // Starting from a chunk sealed at index 1 of 3, each case changes one argument. A count of 2
  // also sets the last-chunk flag, while a count of 4 changes only the count. The nonce prefix is
  // not part of the associated data, so that case fails through the nonce alone.
  const Case cases[] = {
      {"moved to index 0", 0, 3, key, prefix, blob},
      {"moved to the end", 2, 3, key, prefix, blob},
      {"count shortened so it is last", 1, 2, key, prefix, blob},
      {"count grown", 1, 4, key, prefix, blob},
      {"other blob", 1, 3, key, prefix, ID16{2}},
      {"other nonce prefix", 1, 3, key, {9, 9, 9, 8}, blob},
      {"other key", 1, 3, other_key, prefix, blob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = OpenAttChunk(c.index, c.count, *sealed, c.key, c.prefix, c.blob);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(crypto::kErrAuthFailed));
  }
  // Opening the same bytes with the original arguments shows that the refusals above came from the
  // changed argument and not from a damaged chunk.
  auto ok = OpenAttChunk(1, 3, *sealed, key, prefix, blob);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ToString(*ok), "middle");
}

// The descriptor's chunk size, count and prefix must equal those in the file header. None of these
// calls creates the output, so the comparison comes before the destination is touched.
TEST_F(BlobFileTest, DescriptorMustMatchHeaderBeforeAnythingIsDecrypted) {
  const SealedBlob b = SealBytes(Pseudorandom(10, 3), 4);
  FixedBytes<4> other_prefix = b.NoncePrefix;
  other_prefix[3] ^= 1;
  struct Case {
    std::string name;
    int64_t chunk_size, chunks;
    FixedBytes<4> prefix;
  };
  // The descriptor fields are 64-bit and the header's are 32-bit, so they must be compared without
  // narrowing. A chunk size of 4 + 2^32 has the same low 32 bits as the true 4 and would match if
  // it were cut down first.
  const Case cases[] = {
      {"chunk size", 5, b.Chunks, b.NoncePrefix},
      {"chunk count", b.ChunkSize, 4, b.NoncePrefix},
      {"negative count", b.ChunkSize, -3, b.NoncePrefix},
      {"chunk size over 32 bits", b.ChunkSize + (int64_t{1} << 32), b.Chunks, b.NoncePrefix},
      {"nonce prefix", b.ChunkSize, b.Chunks, other_prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status s =
        OpenFile(Path("blob"), Path("out"), c.chunk_size, c.chunks, b.BlobID, b.Key, c.prefix);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(kErrBlobHeaderMismatch));
    EXPECT_EQ(s.error().Text(), "e2ee: 附件文件头与描述符不符");
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// Header and descriptor agree here, so the mismatch check passes and a later check has to refuse
// the zero. It must do so before the chunk size is used as a divisor.
TEST_F(BlobFileTest, ZeroChunkSizeOrCountInHeaderAndDescriptor) {
  const FixedBytes<4> prefix{};
  for (auto [chunk_size, chunks] : {std::pair<uint32_t, uint32_t>{0, 1}, {4, 0}}) {
    SCOPED_TRACE(testing::Message() << chunk_size << " " << chunks);
    const auto header = EncodeBlobHeader(chunk_size, chunks, prefix);
    Bytes file(header.begin(), header.end());
    // Leaves 20 bytes after the header, as much as one sealed chunk of 4 plaintext bytes, so the
    // file itself is not too short to be read.
    file.resize(16 + 20);
    Write("blob", file);
    const Status s =
        OpenFile(Path("blob"), Path("out"), chunk_size, chunks, ID16{}, Key32{}, prefix);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(kErrAttachmentSize));
    EXPECT_EQ(s.error().Text(), "e2ee: 附件大小不符");
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

TEST_F(BlobFileTest, TamperedHeaderFields) {
  const SealedBlob b = SealBytes(Pseudorandom(10, 4), 4);
  const Bytes good = Read(Path("blob"));
  struct Case {
    std::string name;
    size_t offset;
    uint8_t value;
    std::string text;  // empty: still opens
  };
  // Offsets 5 and 9 are the low bytes of the chunk size and count, and 12 lies in the nonce
  // prefix. The reserved byte is neither compared nor part of a chunk's associated data, so
  // opening succeeds; only the digest of the whole file would notice it.
  const Case cases[] = {
      {"version 2", 0, 2, "e2ee: 不支持的 blob ver=2 alg=1"},
      {"algorithm 0", 1, 0, "e2ee: 不支持的 blob ver=1 alg=0"},
      {"chunk size", 5, 5, "e2ee: 附件文件头与描述符不符"},
      {"chunk count", 9, 4, "e2ee: 附件文件头与描述符不符"},
      {"nonce prefix", 12, static_cast<uint8_t>(good[12] ^ 0x80), "e2ee: 附件文件头与描述符不符"},
      {"reserved byte", 15, 0x7f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.offset] = c.value;
    // Removes what an earlier case may have written, so the check that no output exists holds
    // whatever the order of the cases.
    fs::remove(Path("out"));
    const Status s = Open(Write("bad", bad), b, Path("out"));
    if (c.text.empty()) {
      EXPECT_TRUE(s.has_value());
      continue;
    }
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.text);
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// Every length but the right one fails, and never leaves plaintext behind: 10 bytes in chunks
// of 4 make a 74-byte blob, tried here cut short at every byte and grown by up to 40 bytes.
TEST_F(BlobFileTest, EveryWrongLengthFails) {
  const SealedBlob b = SealBytes(Pseudorandom(10, 5), 4);
  const Bytes good = Read(Path("blob"));
  ASSERT_EQ(good.size(), 74u);
  const Bytes tail = Pseudorandom(40, 6);
  for (size_t len = 0; len <= good.size() + tail.size(); ++len) {
    if (len == good.size()) continue;
    SCOPED_TRACE(testing::Message() << "length " << len);
    Bytes file(good.begin(), good.begin() + std::min(len, good.size()));
    if (len > good.size())
      file.insert(file.end(), tail.begin(), tail.begin() + (len - good.size()));
    // Known old content tells two kinds of failure apart: if it survives, the call stopped before
    // touching the destination; if the file is empty, it was truncated and work had begun.
    Write("out", AsBytes("stale"));
    const Status s = Open(Write("bad", file), b, Path("out"));
    ASSERT_FALSE(s.has_value());

    // Plaintext length if the file held three chunks, 64 bytes being header and tags. Lengths 16
    // to 64 leave nothing, 65 to 72 leave 1 to 8 bytes, which is too few for three chunks, and
    // from 77 on there are too many. Only 73, 75 and 76 pass the size check and must fail on the
    // last tag.
    const auto plain = static_cast<int64_t>(len) - 16 - 16 * 3;
    if (len < 16) {
      EXPECT_TRUE(s.error().Is(kErrAttachmentChunks));
      // An empty file ends before the first header byte and reports EOF; 1 to 15 bytes end inside
      // the header and report an unexpected EOF.
      EXPECT_EQ(s.error().Text(), std::string("e2ee: 附件块数与声明不符（可能是截断攻击）: ") +
                                      (len == 0 ? "EOF" : "unexpected EOF"));
      EXPECT_EQ(ToString(Read(Path("out"))), "stale") << "refused before dst is touched";
    } else if (plain <= 0 || (plain - 1) / 4 + 1 != 3) {
      EXPECT_TRUE(s.error().Is(kErrAttachmentSize));
      EXPECT_TRUE(s.error().Is(kErrAttachmentChunks));
      EXPECT_EQ(s.error().Text(), "e2ee: 附件大小不符: e2ee: 附件块数与声明不符（可能是截断攻击）");
      EXPECT_EQ(ToString(Read(Path("out"))), "stale") << "refused before dst is touched";
    } else {
      // The size still fits three chunks: the last one is cut or carries extra bytes.
      EXPECT_TRUE(s.error().Is(crypto::kErrAuthFailed)) << s.error().Text();
      EXPECT_EQ(fs::file_size(Path("out")), 0u) << "the first two chunks were taken back";
    }
  }
}

TEST_F(BlobFileTest, TamperedChunksFailAuthenticationAndLeaveNoPlaintext) {
  // 12 bytes in chunks of 4: three sealed chunks of 20 bytes at offsets 16, 36 and 56.
  const SealedBlob b = SealBytes(Pseudorandom(12, 9), 4);
  const Bytes good = Read(Path("blob"));
  // Exchanges two whole sealed chunks, tags included. The plaintext length is a multiple of the
  // chunk size, so all chunks are 20 bytes and the file still has the right shape. The indexes
  // must differ, since swap_ranges needs separate ranges.
  auto swapped = [&](size_t i, size_t j) {
    Bytes f = good;
    std::swap_ranges(f.begin() + 16 + 20 * i, f.begin() + 36 + 20 * i, f.begin() + 16 + 20 * j);
    return f;
  };
  auto flipped = [&](size_t at) {
    Bytes f = good;
    f[at] ^= 0x01;
    return f;
  };
  struct Case {
    std::string name;
    Bytes file;
  };
  // Covers the first, middle and last chunk, since a failure past chunk 0 comes after earlier
  // plaintext has already been opened and the output must still end up empty.
  const Case cases[] = {
      {"first two swapped", swapped(0, 1)},
      {"last two swapped", swapped(1, 2)},
      {"bit flipped in chunk 0", flipped(16)},
      {"bit flipped in the last tag", flipped(good.size() - 1)},
      {"bit flipped in chunk 2", flipped(56)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status s = Open(Write("bad", c.file), b, Path("out"));
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(crypto::kErrAuthFailed));
    EXPECT_EQ(fs::file_size(Path("out")), 0u);
  }

  // A descriptor for another blob, or another key, opens nothing either.
  ID16 other_id = b.BlobID;
  other_id[0] ^= 1;
  SecretBytes other_key = b.Key;
  other_key[31] ^= 1;
  // The pairs hold views of the keys, not copies, so b and other_key must outlive the loop.
  for (auto [id, key] : {std::pair<ID16, ByteView>{other_id, b.Key}, {b.BlobID, other_key}}) {
    const Status s =
        OpenFile(Path("blob"), Path("out"), b.ChunkSize, b.Chunks, id, key, b.NoncePrefix);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(crypto::kErrAuthFailed));
  }

  // The nonce prefix changed consistently in header and descriptor passes the header check
  // but not authentication.
  Bytes moved = good;
  // Offset 10 is the first byte of the prefix in the header, and the same bit is flipped in the
  // descriptor's copy.
  moved[10] ^= 0x40;
  FixedBytes<4> moved_prefix = b.NoncePrefix;
  moved_prefix[0] ^= 0x40;
  const Status s = OpenFile(Write("bad", moved), Path("out"), b.ChunkSize, b.Chunks, b.BlobID,
                            b.Key, moved_prefix);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(crypto::kErrAuthFailed));
}

TEST_F(BlobFileTest, OpenPassesOtherErrorsThrough) {
  const SealedBlob b = SealBytes(AsBytes("abc"), kMiB);

  const Status missing = Open(Path("missing"), b, Path("out"));
  ASSERT_FALSE(missing.has_value());
  ASSERT_NE(missing.error().Detail<std::error_code>(), nullptr);
  EXPECT_EQ(*missing.error().Detail<std::error_code>(), std::errc::no_such_file_or_directory);
  // A source that cannot be opened must not look like a truncated blob, so the error keeps its
  // system code and not the chunk count kind.
  EXPECT_FALSE(missing.error().Is(kErrAttachmentChunks));

  // A header that cannot be read is reported as a truncated blob, with the reason after it.
  const Status unreadable = Open(dir_, b, Path("out"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().Is(kErrAttachmentChunks));
  EXPECT_THAT(unreadable.error().Text(),
              StartsWith("e2ee: 附件块数与声明不符（可能是截断攻击）: read "));
  ASSERT_NE(unreadable.error().Detail<std::error_code>(), nullptr);
  EXPECT_EQ(*unreadable.error().Detail<std::error_code>(), std::errc::is_a_directory);

  const Status no_dir = Open(Path("blob"), b, Path("no/such/out"));
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_THAT(no_dir.error().Text(), HasSubstr("no/such/out"));

  // A key of 31 bytes is refused before the output is created. The earlier calls in this test
  // failed without creating it too, or the last check would find it.
  const Status short_key = OpenFile(Path("blob"), Path("out"), b.ChunkSize, b.Chunks, b.BlobID,
                                    b.Key.view().first(31), b.NoncePrefix);
  ASSERT_FALSE(short_key.has_value());
  EXPECT_TRUE(short_key.error().Is(crypto::kErrBadKey));
  EXPECT_FALSE(fs::exists(Path("out")));
}

// The chunks go out from a writer thread while the next ones are sealed or opened: a write that
// fails there, past the first chunk, still ends the call with the system's error, and an opened
// file that failed holds no plaintext.
TEST_F(BlobFileTest, WriteFailuresOfLaterChunksAreReported) {
  // A file size limit makes the second chunk's write fail with EFBIG (the signal ignored).
  struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
      EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      // The signal is ignored before the limit drops, because its default action would end the
      // process; the destructor restores in the reverse order. Only the soft limit is lowered,
      // since an unprivileged process could not raise the hard one again.
      old_handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit lower = saved;
      lower.rlim_cur = bytes;
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit() {
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
      std::signal(SIGXFSZ, old_handler);
    }
    rlimit saved{};
    void (*old_handler)(int) = nullptr;
  };
  for (const int64_t chunks : {2, 5}) {
    SCOPED_TRACE(testing::Message() << chunks << " chunks");
    // One byte short of full, so the last chunk has 999 bytes while the others have 1000.
    const Bytes plain = Pseudorandom(static_cast<size_t>(chunks * 1000 - 1), 3);
    const SealedBlob b = SealBytes(plain, 1000);
    const fs::path src = Path("plain");
    // With five chunks, the write of chunk 1 fails before the last one, tampered here, is
    // refused: the earlier chunk's failure is the answer, however the steps ran.
    std::vector<fs::path> blobs = {Path("blob")};
    // With two chunks the tampered one would be chunk 1 itself. It would never reach the writer,
    // so there would be no write failure to report.
    if (chunks > 2) {
      Bytes tampered = Read(Path("blob"));
      tampered.back() ^= 0x01;
      blobs.push_back(Write("bad", tampered));
    }
    // Set only after the fixture files are written, as they are larger than the limit, and lifted
    // at the end of each pass. The header and first sealed chunk take 1032 bytes and the first
    // opened chunk 1000, both under 1500; the second chunk crosses it either way.
    FileSizeLimit limit(1500);

    auto sealed = SealFile(src, Path("sealed"), 1000);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_THAT(sealed.error().Text(), StartsWith("write "));
    ASSERT_NE(sealed.error().Detail<std::error_code>(), nullptr);
    EXPECT_EQ(*sealed.error().Detail<std::error_code>(), std::errc::file_too_large);

    for (const fs::path& from : blobs) {
      SCOPED_TRACE(from.filename().string());
      const Status opened = Open(from, b, Path("out"));
      ASSERT_FALSE(opened.has_value());
      EXPECT_THAT(opened.error().Text(), StartsWith("write "));
      ASSERT_NE(opened.error().Detail<std::error_code>(), nullptr);
      EXPECT_EQ(*opened.error().Detail<std::error_code>(), std::errc::file_too_large);
      EXPECT_EQ(fs::file_size(Path("out")), 0u);
    }
  }
}

// The writer takes a chunk only once it is opened in full, and nothing after a chunk that fails:
// a destination that cannot be emptied afterwards (a pipe) shows all that was ever written, the
// plaintext of the chunks before the bad one and not a byte more.
TEST_F(BlobFileTest, OnlyAuthenticatedChunksAreWritten) {
  const Bytes plain = Pseudorandom(4999, 5);
  const SealedBlob b = SealBytes(plain, 1000);  // five chunks of 1016 bytes from offset 16
  const Bytes good = Read(Path("blob"));
  for (const size_t bad_chunk : {0u, 2u, 4u}) {
    SCOPED_TRACE(testing::Message() << "chunk " << bad_chunk << " tampered");
    Bytes f = good;
    // Changes a ciphertext byte inside the chosen chunk. The length and header stay valid, so the
    // failure comes from that chunk's authentication.
    f[16 + 1016 * bad_chunk + 7] ^= 0x01;
    const fs::path src = Write("bad", f);
    const fs::path pipe = Path("pipe");
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Bytes seen;
    // Opening a pipe for writing blocks until somebody opens it for reading, so the reader has to
    // run on another thread and start before Open.
    std::thread reader([&] { seen = Read(pipe); });  // until the writer closes its end
    const Status s = Open(src, b, pipe);
    // Joined before any assertion can return from the test: destroying a joinable thread ends the
    // process, and seen may be read only once the reader is done.
    reader.join();
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(crypto::kErrAuthFailed));
    // Tampering with chunk 0 leaves nothing in the pipe, with chunk 2 exactly 2000 bytes and with
    // chunk 4 exactly 4000.
    EXPECT_EQ(seen, Bytes(plain.begin(), plain.begin() + 1000 * static_cast<ptrdiff_t>(bad_chunk)));
  }
}

TEST_F(BlobFileTest, VerifySHA256) {
  // Around the 1 MiB read size, so partial and exact final reads are both hashed.
  for (int64_t size : {int64_t{0}, int64_t{1}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB}) {
    SCOPED_TRACE(size);
    const Bytes data = Pseudorandom(static_cast<size_t>(size), 11);
    const fs::path p = Write("f", data);
    const auto digest = crypto::Sha256(data);
    EXPECT_TRUE(VerifySHA256(p, digest).has_value());

    FixedBytes<32> wrong = digest;
    wrong[31] ^= 1;
    const ByteView whole(digest);
    // Besides a single flipped bit, a correct prefix and an empty digest must fail. A comparison
    // limited to the shorter length would accept both, and the digest with an extra byte below as
    // well.
    for (ByteView bad : {ByteView(wrong), whole.first(31), whole.first(0)}) {
      const Status s = VerifySHA256(p, bad);
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Is(kErrAttachmentSHA256));
      EXPECT_EQ(s.error().Text(), "e2ee: 附件 SHA256 不符");
    }
    Bytes longer(digest.begin(), digest.end());
    longer.push_back(0);
    EXPECT_FALSE(VerifySHA256(p, longer).has_value());
  }

  const Status missing = VerifySHA256(Path("missing"), FixedBytes<32>{});
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be read is a system error, which a caller can tell apart from content that
  // does not match.
  EXPECT_FALSE(missing.error().Is(kErrAttachmentSHA256));
  ASSERT_NE(missing.error().Detail<std::error_code>(), nullptr);
  EXPECT_EQ(*missing.error().Detail<std::error_code>(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace norvalet::e2ee
