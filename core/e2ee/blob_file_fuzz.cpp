// The encrypted file format from outside. With an even first byte the next 8 bytes are a
// descriptor's chunk size and count and the rest is a downloaded file, opened under a fixed key:
// it must fail cleanly and leave no plaintext behind. With an odd one the rest is a plaintext
// that is sealed, then perhaps damaged at a chosen byte or cut, and opened again: it opens to the
// same plaintext exactly when it was left whole, both from the file and as a stream fed in
// pieces (checked against the digest of what it was fed, so the chunk checks have to catch the
// damage), which never hands on more than a prefix of the plaintext.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/codec.h"
#include "core/base/fuzz_check.h"
#include "core/base/random.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/blob_stream.h"
#include "testing/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace norvalet;

// Fills with a counter: the same keys and IDs on every run, so an input replays the same way.
class CountingRandom final : public Random {
 public:
  Status Fill(std::span<uint8_t> out) override {
    for (auto& b : out) b = next_++;
    return {};
  }

 private:
  uint8_t next_ = 1;
};

// One folder for the whole run; it goes with the process.
const fs::path& WorkDir() {
  static const testsupport::TempDir dir("blob-fuzz");
  return dir.path();
}

void WriteFile(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void OpenForeign(ByteView in) {
  if (in.size() < 8) return;
  const fs::path src = WorkDir() / "foreign.blob";
  const fs::path dst = WorkDir() / "foreign.out";
  WriteFile(src, in.subspan(8));
  fs::remove(dst);
  ID16 blob_id{};
  blob_id.fill(7);
  Bytes key(32, 9);
  FixedBytes<4> prefix{};
  if (in.size() >= 8 + 6) CopyFixed(in.subspan(8 + 2, 4), prefix);
  const int64_t chunk_size = GetU32BE(in.data());
  const int64_t chunks = GetU32BE(in.data() + 4);
  (void)e2ee::DecodeBlobHeader(in.subspan(8));
  if (!e2ee::OpenFile(src, dst, chunk_size, chunks, blob_id, key, prefix)) {
    NORVALET_FUZZ_CHECK(!fs::exists(dst) || fs::file_size(dst) == 0);
  }
}

void SealDamageOpen(ByteView in) {
  if (in.size() < 5) return;
  const int64_t chunk_size = 1 + in[0] % 64;
  const uint16_t where = GetU16BE(in.data() + 1);
  const uint8_t how = in[3];
  const ByteView plain = in.subspan(4);
  const fs::path src = WorkDir() / "plain";
  const fs::path sealed = WorkDir() / "sealed.blob";
  const fs::path dst = WorkDir() / "opened";
  WriteFile(src, plain);
  CountingRandom random;
  auto blob = e2ee::SealFile(src, sealed, chunk_size, random);
  NORVALET_FUZZ_CHECK(blob.has_value());
  Bytes bytes = ReadFile(sealed);
  NORVALET_FUZZ_CHECK(static_cast<int64_t>(bytes.size()) == blob->Size);
  bool damaged = false;
  switch (how % 4) {
    case 1:
      // Bytes 14 and 15 of the header are not read back, so damage there goes unnoticed.
      if (const size_t at = where % bytes.size(); at != 14 && at != 15) {
        bytes[at] ^= static_cast<uint8_t>(1 + (how >> 2) % 255);
        damaged = true;
      }
      break;
    case 2:
      bytes.resize(where % bytes.size());
      damaged = true;
      break;
    case 3:
      bytes.push_back(how);
      damaged = true;
      break;
    default:
      break;
  }
  WriteFile(sealed, bytes);
  // What an earlier input opened must not pass for what this one left.
  fs::remove(dst);
  const Status opened = e2ee::OpenFile(sealed, dst, blob->ChunkSize, blob->Chunks, blob->BlobID,
                                       blob->Key.view(), blob->NoncePrefix);
  NORVALET_FUZZ_CHECK(opened.has_value() != damaged);
  const Bytes out = ReadFile(dst);
  if (opened) {
    NORVALET_FUZZ_CHECK(std::ranges::equal(out, plain));
  } else {
    NORVALET_FUZZ_CHECK(out.empty());
  }

  Bytes streamed;
  auto opener =
      e2ee::BlobStreamOpener::Make({.size = static_cast<int64_t>(plain.size()),
                                    .chunk_size = blob->ChunkSize,
                                    .chunks = blob->Chunks,
                                    .blob_id = blob->BlobID,
                                    .key = blob->Key,
                                    .nonce_prefix = blob->NoncePrefix,
                                    .sha256 = crypto::Sha256(bytes)},
                                   [&streamed](ByteView piece) {
                                     streamed.insert(streamed.end(), piece.begin(), piece.end());
                                     return Status();
                                   });
  NORVALET_FUZZ_CHECK(opener.has_value());
  const size_t piece = 1 + how % 97;
  Status fed;
  for (size_t off = 0; off < bytes.size() && fed; off += piece) {
    fed = (*opener)->Write(ByteView(bytes).subspan(off, std::min(piece, bytes.size() - off)));
  }
  const bool whole = fed && (*opener)->Finish();
  NORVALET_FUZZ_CHECK(whole == opened.has_value());
  NORVALET_FUZZ_CHECK(streamed.size() <= plain.size() &&
                      std::equal(streamed.begin(), streamed.end(), plain.begin()));
  if (whole) NORVALET_FUZZ_CHECK(streamed.size() == plain.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] & 1) {
    SealDamageOpen(rest);
  } else {
    OpenForeign(rest);
  }
  return 0;
}
