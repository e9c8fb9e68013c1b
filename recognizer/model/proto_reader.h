// A minimal reader of the protobuf wire format, enough for the fields of ONNX models the engine
// uses. No schema: the message parsers name their field numbers themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::detail {

struct ProtoReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;

  bool AtEnd() const { return position >= size; }
  uint64_t ReadVarint();
  uint32_t ReadFixed32();
  void SkipField(uint32_t wire_type);
};

std::vector<uint8_t> ReadBytesField(ProtoReader& reader);
std::vector<int64_t> DecodePackedVarints(const std::vector<uint8_t>& bytes);

}  // namespace tavix::detail
