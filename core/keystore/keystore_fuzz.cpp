// Key store entries from outside: the entry files on disk and the names found in the key
// folder. The first byte picks: an entry file's bytes as read back through a protector that
// passes them through (the version byte and length rules), the same bytes as a sealed entry of
// the real protector, or a text that is judged as an entry name and, when valid, saved and
// loaded back, and left in the folder for the prekey listing to read.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/fuzz_check.h"
#include "core/keystore/keystore.h"
#include "core/keystore/protector.h"
#include "testing/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace norvalet;

class PassThrough final : public keystore::DataProtector {
 public:
  Result<SecretBytes> Protect(ByteView data, std::string_view) override {
    return SecretBytes(data);
  }
  Result<SecretBytes> Unprotect(ByteView sealed, std::string_view) override {
    return SecretBytes(sealed);
  }
};

// One folder for the whole run; it goes with the process.
const fs::path& WorkDir() {
  static const testsupport::TempDir dir("keystore-fuzz");
  return dir.path();
}

keystore::KeyStore& Plain() {
  static auto store = [] {
    auto made = keystore::NewWithProtector(WorkDir() / "plain", std::make_unique<PassThrough>());
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *store;
}

keystore::KeyStore& Sealed() {
  static auto store = [] {
    auto protector = std::make_unique<keystore::MasterKeyProtector>(
        WorkDir() / "sealed", nullptr,
        std::make_unique<keystore::FileKeyHolder>(WorkDir() / "holder"));
    auto made = keystore::NewWithProtector(WorkDir() / "sealed", std::move(protector));
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *store;
}

constexpr std::string_view kNames[] = {
    keystore::kEntryADK, keystore::kEntryIdentitySig, keystore::kEntrySessionToken,
    "device.sig.00112233445566778899aabbccddeeff", "spk.00112233445566778899aabbccddeeff.7"};

void LoadFile(keystore::KeyStore& store, const fs::path& dir, std::string_view name, ByteView bytes) {
  {
    std::ofstream out(dir / (std::string(name) + ".bin"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  (void)store.Load(name);
  (void)store.LoadIfPresent(name);
}

void Name(std::string_view name) {
  if (!keystore::ValidateAccount(name)) return;
  const Bytes value(name.starts_with(keystore::kEntrySessionToken) ? 5 : keystore::kKeySize, 3);
  if (!Plain().Save(name, value)) return;
  auto back = Plain().Load(name);
  NORVALET_FUZZ_CHECK(back.has_value() && std::ranges::equal(back->view(), value));
  ID16 device{};
  for (size_t i = 0; i < device.size(); ++i) device[i] = static_cast<uint8_t>(0x11 * (i % 16));
  (void)Plain().SignedPrekeyIDs(device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  const std::string_view name = kNames[(data[0] >> 2) % std::size(kNames)];
  switch (data[0] % 3) {
    case 0: LoadFile(Plain(), WorkDir() / "plain", name, rest); break;
    case 1: LoadFile(Sealed(), WorkDir() / "sealed", name, rest); break;
    case 2: Name(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size())); break;
  }
  return 0;
}
