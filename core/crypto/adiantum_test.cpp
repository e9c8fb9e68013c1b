/*
 * Checks the XChaCha12 stream, the NHPoly1305 and Poly1305 hashes and the whole Adiantum cipher
 * against known vectors, against the portable kernels, and against properties that a wide-block
 * cipher must have. Vectors are read from JSON files in the source tree, and random inputs come
 * from generators with fixed seeds, so a failing length or byte repeats on the next run. The
 * parameterised suite runs its cases once for each row of the variant table and hands that row to
 * the code under test. The remaining tests pass no variant and cover padding, error results and
 * calls from several threads.
 */
#include "core/crypto/adiantum.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/adiantum_chacha.h"
#include "core/crypto/adiantum_nh_poly1305.h"
#include "core/crypto/adiantum_variants.h"
#include "testing/support/tree_paths.h"

namespace norvalet::crypto {
namespace {

using nlohmann::json;

// With exceptions off, a parse error gives a discarded value, which is not an array, so a missing
// or broken file shows up as a failed check that names the path. The emptiness check matters as
// much: the callers loop over the result, and an empty array would let them pass without testing
// anything.
json LoadVectors(const std::string& name) {
  const std::string path = ::norvalet::testsupport::SourceDir() + "/core/crypto/testdata/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  json vectors = json::parse(in, nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(vectors.is_array() && !vectors.empty()) << path;
  return vectors;
}

// Bad hex records a failure and yields an empty buffer instead of stopping the test. Callers that
// go on to build fixed-size spans therefore assert the length first.
Bytes Hex(const json& value) {
  auto bytes = HexDecode(value.get<std::string>(), HexCase::kEither);
  EXPECT_TRUE(bytes.has_value()) << value;
  return bytes.value_or(Bytes{});
}

std::string HexOf(ByteView v) { return HexEncode(v); }

// Keeps the low byte of each 64-bit draw, so n bytes advance the generator n times. Adding a call
// in the middle of a test changes all the random data after it.
Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The tweak form of a page offset, low byte first: 4096 * 37 = 0x25000 becomes 00 50 02 00 00 00
// 00 00.
Bytes Le64(uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// True when the two equal-length buffers differ in every aligned 16-byte piece: what a change
// anywhere in a wide block must do to all of its ciphertext (a chance match is 2^-128).
bool DiffersEverywhere(ByteView a, ByteView b) {
  // A length mismatch counts as "does not differ", so a caller that expects true fails on it.
  if (a.size() != b.size()) return false;
  for (size_t off = 0; off < a.size(); off += 16) {
    // The last piece may be short: 17 bytes are compared as 16 and then 1. Without the minimum,
    // subspan would run past the end.
    const size_t n = std::min<size_t>(16, a.size() - off);
    if (Equal(a.subspan(off, n), b.subspan(off, n))) return false;
  }
  return true;
}

// Every variant of the bulk kernels in the table is held to the published vectors and to the
// portable variant; one the processor cannot run is skipped, and the skip names it.
class AdiantumVariantTest : public ::testing::TestWithParam<const detail::AdiantumVariant*> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so kernels with instructions the
  // processor lacks are not executed. The line printed below then appears only for variants that
  // do run.
  void SetUp() override {
    if (!Variant().supported()) GTEST_SKIP() << "this processor cannot run " << Variant().name;
    std::printf("[  variant ] %s\n", Variant().name);
  }
  const detail::AdiantumVariant& Variant() const { return *GetParam(); }
};

// The loop variable has to be a reference, because the addresses kept are those of the table rows,
// which live as long as the program. Rows the processor cannot run are included on purpose, and
// SetUp turns them into visible skips.
std::vector<const detail::AdiantumVariant*> AllVariants() {
  std::vector<const detail::AdiantumVariant*> all;
  for (const auto& v : detail::AdiantumVariants()) all.push_back(&v);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, AdiantumVariantTest, ::testing::ValuesIn(AllVariants()),
                         [](const auto& param_info) {
                           // The row's name becomes the suffix of the test name, as in
                           // XChaCha12PublishedVectors/sse2. GoogleTest accepts only letters,
                           // digits and underscores there and wants each name to be unique, which
                           // binds the names of new rows too.
                           return std::string(param_info.param->name);
                         });

TEST(AdiantumVariants, TableStartsWithPortableAndChoosesASupportedOne) {
  const auto all = detail::AdiantumVariants();
  ASSERT_FALSE(all.empty());
  // Compares addresses, not contents: the portable variant must be the first row itself, since the
  // agreement tests use it as their reference.
  EXPECT_EQ(&all.front(), &detail::PortableAdiantumVariant());
  EXPECT_STREQ(all.front().name, "portable");
  const detail::AdiantumVariant& chosen = detail::ChosenAdiantumVariant();
  // Only support is required, not a particular row, because the choice depends on the processor
  // and can be steered through the environment.
  EXPECT_TRUE(chosen.supported());
  std::printf("[   chosen ] %s\n", chosen.name);
}

TEST_P(AdiantumVariantTest, XChaCha12PublishedVectors) {
  const json vectors = LoadVectors("XChaCha12_32.json");
  for (const json& v : vectors) {
    const Bytes key = Hex(v["input"]["key_hex"]);
    const Bytes nonce = Hex(v["input"]["nonce_hex"]);
    // Both sizes must be settled before the fixed-extent spans below, which take 32 and 24 bytes
    // on trust.
    ASSERT_EQ(key.size(), detail::kChaChaKeySize);
    ASSERT_EQ(nonce.size(), detail::kXChaChaNonceSize);
    const auto k = detail::LoadChaChaKey(std::span<const uint8_t, 32>(key.data(), 32));
    const std::span<const uint8_t, 24> n(nonce.data(), 24);
    for (const json& t : v["tests"]) {
      // The vector's offset counts blocks, not bytes. For offset 2 the buffer below is 3 * 64 + 7
      // = 199 bytes and the wanted block starts at byte 128; the 7 extra bytes make the call end
      // in a partial block.
      const uint64_t block = t["input"]["offset"].get<uint64_t>();
      const Bytes want = Hex(t["result_hex"]);
      // The whole stream up to the block, in one call, then the block on its own: both the wide
      // path and the seek by counter must give the published block.
      Bytes from_start((block + 1) * detail::kChaChaBlockSize + 7, 0);
      // The buffer is all zeros, so XORing into it leaves the bare key stream, which is what the
      // vectors list.
      detail::XChaCha12Xor(k, n, 0, from_start, Variant());
      const ByteView in_stream =
          ByteView(from_start).subspan(block * detail::kChaChaBlockSize, want.size());
      EXPECT_EQ(HexOf(in_stream), HexOf(want)) << v["description"] << " block " << block;
      Bytes alone(want.size(), 0);
      detail::XChaCha12Xor(k, n, block, alone, Variant());
      EXPECT_EQ(HexOf(alone), HexOf(want)) << v["description"] << " block " << block;
    }
  }
}

TEST_P(AdiantumVariantTest, XChaCha12MatchesPortableAtEveryLengthAndCounter) {
  std::mt19937_64 rng(7);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 24);
  const auto k = detail::LoadChaChaKey(std::span<const uint8_t, 32>(key.data(), 32));
  const std::span<const uint8_t, 24> n(nonce.data(), 24);
  // Lengths around the one-, four-, eight-, sixteen- and thirty-two-block widths, and counters
  // whose low word carries, in the first or in a later group of a step.
  for (uint64_t counter : {uint64_t{0}, uint64_t{5}, uint64_t{0xfffffffd}, uint64_t{0xffffffef}}) {
    // From 0xfffffffd the low word wraps at the fourth block, byte 192, inside the first group of
    // four. From 0xffffffef it wraps after 17 blocks, at byte 1088, so only the lengths from 2047
    // up reach that carry.
    for (size_t len : {0,    1,    63,   64,   65,   255,  256,  257,  511,  512,  513, 999,
                       1023, 1024, 1025, 2047, 2048, 2049, 3000, 4080, 4095, 4096, 4097}) {
      const Bytes data = RandomBytes(rng, len);
      Bytes got = data, want = data;
      detail::XChaCha12Xor(k, n, counter, got, Variant());
      detail::XChaCha12Xor(k, n, counter, want, detail::PortableAdiantumVariant());
      EXPECT_EQ(HexOf(got), HexOf(want)) << "length " << len << " counter " << counter;
      // XORing the same stream a second time must give the data back, with the counter passed in
      // unchanged.
      detail::XChaCha12Xor(k, n, counter, got, Variant());
      EXPECT_TRUE(Equal(got, data)) << "length " << len << " counter " << counter;
    }
  }
}

TEST_P(AdiantumVariantTest, XChaCha12XorInPiecesMatchesOneCall) {
  std::mt19937_64 rng(7);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 24);
  const auto k = detail::LoadChaChaKey(std::span<const uint8_t, 32>(key.data(), 32));
  const std::span<const uint8_t, 24> n(nonce.data(), 24);
  const Bytes data = RandomBytes(rng, 1000);
  Bytes whole = data;
  detail::XChaCha12Xor(k, n, 0, whole, Variant());
  // Lengths that are not multiples of the block or of the vector widths.
  for (size_t len : {0, 1, 63, 64, 65, 255, 256, 257, 511, 999, 1000}) {
    // Each part is a prefix that starts again at block 0, not a continuation of the one before.
    // This shows that a byte of the stream depends on its position and not on the length of the
    // call.
    Bytes part(data.begin(), data.begin() + len);
    detail::XChaCha12Xor(k, n, 0, part, Variant());
    EXPECT_TRUE(Equal(part, ByteView(whole).first(len))) << len;
  }
  detail::XChaCha12Xor(k, n, 0, whole, Variant());
  EXPECT_TRUE(Equal(whole, data));
}

TEST_P(AdiantumVariantTest, NhPoly1305PublishedVectors) {
  const json vectors = LoadVectors("NHPoly1305.json");
  for (const json& v : vectors) {
    const Bytes key = Hex(v["input"]["key_hex"]);
    const Bytes message = Hex(v["input"]["message_hex"]);
    const Bytes want = Hex(v["hash_hex"]);
    ASSERT_EQ(key.size(), detail::kNhPoly1305KeySize);
    const auto k = detail::LoadNhPoly1305Key(
        std::span<const uint8_t, detail::kNhPoly1305KeySize>(key.data(), key.size()));
    uint8_t got[16];
    // The hash is written low half first, each half little-endian, to match the byte order of the
    // published value.
    detail::StoreLe128(got, detail::NhPoly1305(k, message, Variant()));
    EXPECT_EQ(HexOf(got), HexOf(want)) << v["description"] << " length " << message.size();
  }
}

TEST_P(AdiantumVariantTest, NhPoly1305MatchesPortable) {
  std::mt19937_64 rng(11);
  const Bytes key = RandomBytes(rng, detail::kNhPoly1305KeySize);
  const auto k = detail::LoadNhPoly1305Key(
      std::span<const uint8_t, detail::kNhPoly1305KeySize>(key.data(), key.size()));
  // Odd units, pairs and quads of units, chunk boundaries, and runs of chunks longer than the
  // ones handed to Poly1305 together.
  for (size_t len :
       {1, 15, 16, 17, 32, 48, 64, 80, 1008, 1023, 1024, 1025, 3000, 4080, 4096, 5120, 10000}) {
    // The lengths steer the hash through its cases: 1023 is 63 whole units and a padded one of 15
    // bytes, 5120 is a full batch of four chunk values and then one more, and 10000 makes ten
    // values, passed on as 4, 4 and 2.
    const Bytes message = RandomBytes(rng, len);
    const auto got = detail::NhPoly1305(k, message, Variant());
    const auto want = detail::NhPoly1305(k, message, detail::PortableAdiantumVariant());
    EXPECT_EQ(got.lo, want.lo) << len;
    EXPECT_EQ(got.hi, want.hi) << len;
  }
}

TEST_P(AdiantumVariantTest, CipherPublishedVectorsAndPortableAgreement) {
  const json vectors = LoadVectors("Adiantum_XChaCha12_32_AES256.json");
  for (const json& v : vectors) {
    const Bytes key = Hex(v["input"]["key_hex"]);
    const Bytes tweak = Hex(v["input"]["tweak_hex"]);
    const Bytes plaintext = Hex(v["plaintext_hex"]);
    const Bytes ciphertext = Hex(v["ciphertext_hex"]);
    // The key schedule and the kernels are both exercised here, since the cipher is built anew for
    // each vector with the variant under test.
    const Adiantum cipher(key, Variant());
    Bytes block = plaintext;
    ASSERT_TRUE(cipher.Encrypt(tweak, block).has_value());
    EXPECT_EQ(HexOf(block), HexOf(ciphertext)) << v["description"];
    // Decrypts what Encrypt has just produced in the same buffer, so this step relies on the one
    // before it.
    ASSERT_TRUE(cipher.Decrypt(tweak, block).has_value());
    EXPECT_EQ(HexOf(block), HexOf(plaintext)) << v["description"];
  }

  std::mt19937_64 rng(41);
  const Bytes key = RandomBytes(rng, 32);
  const Adiantum cipher(key, Variant());
  // Same key as above, so a difference between the two ciphers can come only from the kernels.
  const Adiantum portable(key, detail::PortableAdiantumVariant());
  for (size_t len : {16, 17, 80, 527, 528, 1040, 4096, 9000}) {
    // With the last 16 bytes set apart, these lengths leave a bulk of 0, 1, 64, 511, 512, 1024,
    // 4080 and 8984 bytes, on and beside the widths of the vector kernels.
    const Bytes tweak = Le64(rng());
    const Bytes plaintext = RandomBytes(rng, len);
    Bytes got = plaintext, want = plaintext;
    ASSERT_TRUE(cipher.Encrypt(tweak, got).has_value());
    ASSERT_TRUE(portable.Encrypt(tweak, want).has_value());
    EXPECT_EQ(HexOf(got), HexOf(want)) << len;
    ASSERT_TRUE(cipher.Decrypt(tweak, got).has_value());
    EXPECT_TRUE(Equal(got, plaintext)) << len;
  }
}

// RFC 8439, 2.5.2: the tag is the polynomial's value plus s, mod 2^128.
TEST(AdiantumPoly1305, PublishedVector) {
  const Bytes r = HexDecode("85d6be7857556d337f4452fe42d506a8", HexCase::kEither).value();
  const Bytes s = HexDecode("0103808afb0db2fd4abff6af4149f51b", HexCase::kEither).value();
  const std::string text = "Cryptographic Forum Research Group";
  const auto key = detail::LoadPoly1305Key(std::span<const uint8_t, 16>(r.data(), 16));
  // The hash keeps a reference to the key, not a copy, so the key must be a named object that
  // outlives it; a temporary would dangle.
  detail::Poly1305Hash poly(key);
  // The text is 34 bytes: one step of two blocks, then a tail of 2 bytes that Final pads.
  poly.Update(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  uint8_t tag[16];
  detail::StoreLe128(tag, detail::Add(poly.Final(), detail::LoadLe128(s.data())));
  EXPECT_EQ(HexOf(tag), "a8061dc1305136c6c22b8baf0c0127a9");
}

// Whole messages take two blocks per step, pieces of one block one; both must agree.
TEST(AdiantumPoly1305, PiecesOfAnySizeGiveTheWholeMessagesValue) {
  std::mt19937_64 rng(17);
  const Bytes r = RandomBytes(rng, 16);
  const auto key = detail::LoadPoly1305Key(std::span<const uint8_t, 16>(r.data(), 16));
  for (size_t len : {0, 1, 16, 17, 32, 33, 48, 100, 1000}) {
    const Bytes message = RandomBytes(rng, len);
    detail::Poly1305Hash whole(key);
    whole.Update(message);
    const detail::Le128 want = whole.Final();
    for (size_t piece : {1, 15, 16, 17}) {
      // Pieces of 1 and 15 fill the internal buffer across calls, 16 passes whole blocks straight
      // through, and 17 leaves a byte over that the next call must complete. For length 0 the loop
      // makes no call at all, which must equal one Update with an empty view.
      detail::Poly1305Hash pieces(key);
      for (size_t off = 0; off < len; off += piece) {
        pieces.Update(ByteView(message).subspan(off, std::min(piece, len - off)));
      }
      const detail::Le128 got = pieces.Final();
      EXPECT_EQ(got.lo, want.lo) << len << " in pieces of " << piece;
      EXPECT_EQ(got.hi, want.hi) << len << " in pieces of " << piece;
    }
  }
}

TEST(AdiantumNhPoly1305, TrailingZerosUpToAUnitDoNotChangeTheHash) {
  // The message is zero-padded to whole 16-byte units, so these pairs must hash alike; a zero
  // past the unit boundary is a different message.
  std::mt19937_64 rng(13);
  const Bytes key = RandomBytes(rng, detail::kNhPoly1305KeySize);
  const auto k = detail::LoadNhPoly1305Key(
      std::span<const uint8_t, detail::kNhPoly1305KeySize>(key.data(), key.size()));
  // 19 bytes are one whole unit and 3 bytes of a second, so growing the message to 32 adds just
  // the zeros that the hash would have supplied itself.
  Bytes message = RandomBytes(rng, 19);
  const auto short_hash = detail::NhPoly1305(k, message);
  message.resize(32, 0);
  const auto padded_hash = detail::NhPoly1305(k, message);
  EXPECT_EQ(short_hash.lo, padded_hash.lo);
  EXPECT_EQ(short_hash.hi, padded_hash.hi);
  // The 33rd byte opens a third unit. Even an all-zero unit adds products of key words to the NH
  // sums, so the hash has to move.
  message.push_back(0);
  const auto longer_hash = detail::NhPoly1305(k, message);
  // A difference in either half is enough, hence one negated test of both instead of two separate
  // ones.
  EXPECT_FALSE(longer_hash.lo == padded_hash.lo && longer_hash.hi == padded_hash.hi);
}

TEST(Adiantum, PublishedVectors) {
  const json vectors = LoadVectors("Adiantum_XChaCha12_32_AES256.json");
  for (const json& v : vectors) {
    const Bytes key = Hex(v["input"]["key_hex"]);
    const Bytes tweak = Hex(v["input"]["tweak_hex"]);
    const Bytes plaintext = Hex(v["plaintext_hex"]);
    const Bytes ciphertext = Hex(v["ciphertext_hex"]);
    const std::string where =
        fmt::format("{} tweak {} bytes, message {} bytes", v["description"].get<std::string>(),
                    tweak.size(), plaintext.size());
    const Adiantum cipher(key);

    Bytes block = plaintext;
    auto enc = cipher.Encrypt(tweak, block);
    ASSERT_TRUE(enc.has_value()) << enc.error().Text() << " " << where;
    EXPECT_EQ(HexOf(block), HexOf(ciphertext)) << where;

    // Starts again from the published ciphertext, so decryption is judged on its own even when the
    // encryption above gave a wrong result.
    block = ciphertext;
    auto dec = cipher.Decrypt(tweak, block);
    ASSERT_TRUE(dec.has_value()) << dec.error().Text() << " " << where;
    EXPECT_EQ(HexOf(block), HexOf(plaintext)) << where;
  }
}

TEST(Adiantum, RoundTripsEveryLength) {
  std::mt19937_64 rng(17);
  const Bytes key = RandomBytes(rng, 32);
  const Adiantum cipher(key);
  // Less the final 16 bytes, the groups around 80, 272 and 1040 put the bulk one below, at and one
  // above 64, 256 and 1024 bytes. 16 is the shortest block accepted and leaves no bulk.
  for (size_t len : {16, 17, 31, 32, 33, 79, 80, 81, 271, 272, 273, 1039, 1040, 1041, 4096, 9000}) {
    for (size_t tweak_len : {0, 8, 17, 32}) {
      const Bytes tweak = RandomBytes(rng, tweak_len);
      const Bytes plaintext = RandomBytes(rng, len);
      Bytes block = plaintext;
      ASSERT_TRUE(cipher.Encrypt(tweak, block).has_value());
      // A round trip alone would also pass if both directions left some piece untouched; this
      // check catches that.
      EXPECT_TRUE(DiffersEverywhere(block, plaintext)) << len << "/" << tweak_len;
      ASSERT_TRUE(cipher.Decrypt(tweak, block).has_value());
      EXPECT_TRUE(Equal(block, plaintext)) << len << "/" << tweak_len;
    }
  }
}

TEST(Adiantum, PageTweakChangesTheWholePage) {
  std::mt19937_64 rng(19);
  const Adiantum cipher(RandomBytes(rng, 32));
  const Bytes page = RandomBytes(rng, 4096);
  const uint64_t offset = 4096 * 37;
  Bytes base = page;
  ASSERT_TRUE(cipher.Encrypt(Le64(offset), base).has_value());
  for (size_t i = 0; i < 8; ++i) {
    Bytes tweak = Le64(offset);
    // Flips one bit in each of the eight tweak bytes in turn, including the high ones that are
    // zero for this offset, so a tweak byte that was ignored would be noticed.
    tweak[i] ^= 0x01;
    Bytes other = page;
    ASSERT_TRUE(cipher.Encrypt(tweak, other).has_value());
    EXPECT_TRUE(DiffersEverywhere(base, other)) << "tweak byte " << i;
    // Decrypting under the wrong tweak gives noise, never the page.
    ASSERT_TRUE(cipher.Decrypt(Le64(offset), other).has_value());
    EXPECT_TRUE(DiffersEverywhere(other, page)) << "tweak byte " << i;
  }
}

TEST(Adiantum, OnePlaintextByteChangesTheWholeBlock) {
  std::mt19937_64 rng(23);
  const Adiantum cipher(RandomBytes(rng, 32));
  const Bytes tweak = Le64(0);
  const Bytes page = RandomBytes(rng, 4096);
  Bytes base = page;
  ASSERT_TRUE(cipher.Encrypt(tweak, base).has_value());
  // First byte of the bulk, last byte of the bulk, and a byte of the final 16.
  for (size_t i : {size_t{0}, size_t{4079}, size_t{4095}}) {
    // A fresh copy each time, so exactly one bit differs from the page behind base. The change
    // must spread both ways: from the first byte to the final 16, and from the last byte back to
    // the start.
    Bytes changed = page;
    changed[i] ^= 0x80;
    ASSERT_TRUE(cipher.Encrypt(tweak, changed).has_value());
    EXPECT_TRUE(DiffersEverywhere(base, changed)) << "byte " << i;
  }
}

TEST(Adiantum, KeysAreIndependent) {
  std::mt19937_64 rng(29);
  Bytes key = RandomBytes(rng, 32);
  const Bytes page = RandomBytes(rng, 4096);
  Bytes a = page, b = page;
  ASSERT_TRUE(Adiantum(key).Encrypt(Le64(0), a).has_value());
  // One bit in the last key byte, with page and tweak held equal, so a key read short of its full
  // 32 bytes would give the same ciphertext.
  key[31] ^= 1;
  ASSERT_TRUE(Adiantum(key).Encrypt(Le64(0), b).has_value());
  EXPECT_TRUE(DiffersEverywhere(a, b));
}

TEST(Adiantum, RefusesBadKeysAndShortBlocks) {
  std::mt19937_64 rng(31);
  for (size_t key_len : {0, 16, 31, 33, 64}) {
    // The constructor takes a key of any length without complaint; the error appears only when
    // Encrypt or Decrypt is called. The block of 64 bytes is long enough, so the key size is the
    // only reason to refuse.
    const Adiantum cipher(RandomBytes(rng, key_len));
    Bytes block = RandomBytes(rng, 64);
    const Bytes before = block;
    auto enc = cipher.Encrypt({}, block);
    ASSERT_FALSE(enc.has_value()) << key_len;
    EXPECT_TRUE(enc.error().Is(kErrAdiantumKeySize)) << enc.error().Text();
    auto dec = cipher.Decrypt({}, block);
    ASSERT_FALSE(dec.has_value()) << key_len;
    EXPECT_TRUE(dec.error().Is(kErrAdiantumKeySize)) << dec.error().Text();
    // A refused call must leave the caller's buffer as it was, because the work is done in place.
    EXPECT_EQ(block, before);
  }

  // A good key this time, so that the length check is the one that answers.
  const Adiantum cipher(RandomBytes(rng, 32));
  for (size_t len : {0, 1, 15}) {
    Bytes block = RandomBytes(rng, len);
    const Bytes before = block;
    auto enc = cipher.Encrypt({}, block);
    ASSERT_FALSE(enc.has_value()) << len;
    EXPECT_TRUE(enc.error().Is(kErrAdiantumShortBlock)) << enc.error().Text();
    auto dec = cipher.Decrypt({}, block);
    ASSERT_FALSE(dec.has_value()) << len;
    EXPECT_TRUE(dec.error().Is(kErrAdiantumShortBlock)) << dec.error().Text();
    EXPECT_EQ(block, before);
  }
}

TEST(Adiantum, ConcurrentCallsOnOneInstanceAgree) {
  std::mt19937_64 rng(37);
  const Adiantum cipher(RandomBytes(rng, 32));
  constexpr int kThreads = 4;
  constexpr int kPages = 64;
  std::vector<Bytes> pages, expected;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(RandomBytes(rng, 4096));
    Bytes c = pages.back();
    // The expected pages are made on one thread before the others start, and from then on they are
    // only read.
    ASSERT_TRUE(cipher.Encrypt(Le64(4096ull * i), c).has_value());
    expected.push_back(std::move(c));
  }

  // One counter per thread, so the increments need no lock. The elements must stay separate
  // objects, which a vector of bool would not provide.
  std::vector<int> mismatches(kThreads, 0);
  {
    // The threads are joined when this vector is destroyed at the end of the block, so the counts
    // are complete before they are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 4; ++round) {
          for (int i = 0; i < kPages; ++i) {
            Bytes block = pages[i];
            if (!cipher.Encrypt(Le64(4096ull * i), block) || block != expected[i]) {
              ++mismatches[t];
            }
            // Works on the ciphertext left in block by the call above, so one bad encryption can
            // be counted twice.
            if (!cipher.Decrypt(Le64(4096ull * i), block) || block != pages[i]) ++mismatches[t];
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace norvalet::crypto
