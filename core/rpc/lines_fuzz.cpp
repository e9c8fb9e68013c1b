// Request lines from any bytes, handed over in chunks whose size the first byte sets: the line
// reader gives back exactly the lines of the input (a carriage return before a line feed
// dropped), and a line is taken as a request only when all of it is one JSON value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fuzz_check.h"
#include "core/rpc/framing.h"
#include "core/rpc/server.h"

namespace {

using namespace norvalet;

class ChunkReader final : public rpc::Reader {
 public:
  ChunkReader(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min({buf.size(), bytes_.size(), chunk_});
    std::copy_n(bytes_.data(), n, buf.data());
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  size_t chunk_;
};

std::vector<std::string> ExpectedLines(std::string_view in) {
  std::vector<std::string> out;
  while (!in.empty()) {
    const size_t lf = in.find('\n');
    std::string line(in.substr(0, lf));
    if (lf == std::string_view::npos) {
      out.push_back(std::move(line));
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    in.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  ChunkReader reader(in, 1 + data[0] % 17);
  rpc::LineReader lines(reader);
  std::vector<std::string> got;
  for (;;) {
    auto frame = lines.ReadFrame();
    NORVALET_FUZZ_CHECK(frame.has_value());
    if (!*frame) break;
    got.emplace_back(**frame);  // the view lasts only until the next read
  }
  NORVALET_FUZZ_CHECK(got == ExpectedLines(in));

  for (const std::string& line : got) {
    if (!rpc::ParseRequest(line)) continue;
    // All of the line is the value: nothing after it is skipped, not even after a NUL byte.
    NORVALET_FUZZ_CHECK(line.find('\0') == std::string::npos);
    NORVALET_FUZZ_CHECK(nlohmann::json::accept(line));
  }
  return 0;
}
