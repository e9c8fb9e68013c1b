/*
 * Decodes protobuf wire values by moving one cursor forward through a buffer it does not own, and
 * throws as soon as a read would pass the end. The bounds tests subtract position from size, so
 * position must never exceed size.
 */
#include "recognizer/model/proto_reader.h"

#include "recognizer/model/graph.h"

namespace tavix::detail {

uint64_t ProtoReader::ReadVarint() {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (position >= size) ThrowOnnxError("truncated protobuf");
    const uint8_t byte = data[position++];
    // The lowest group comes first: bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);  // bits past 64 drop out
    if ((byte & 0x80) == 0) return value;
  }
  ThrowOnnxError("protobuf varint overflow");
}

uint32_t ProtoReader::ReadFixed32() {
  if (size - position < 4) ThrowOnnxError("truncated fixed32");
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data[position + i]) << (8 * i);
  position += 4;
  return value;
}

void ProtoReader::SkipField(uint32_t wire_type) {
  switch (wire_type) {
    case 0:
      ReadVarint();
      return;
    case 1:
      if (size - position < 8) ThrowOnnxError("truncated fixed64");
      position += 8;
      return;
    case 2: {
      const uint64_t length = ReadVarint();
      // Comparing with the bytes left avoids position + length, which a huge length could wrap.
      if (length > size - position) ThrowOnnxError("truncated byte field");
      position += static_cast<size_t>(length);
      return;
    }
    case 5:
      if (size - position < 4) ThrowOnnxError("truncated fixed32");
      position += 4;
      return;
    default:
      ThrowOnnxError("unsupported protobuf wire type");
  }
}

// Copies the payload, so the result does not depend on the reader's buffer staying alive.
std::vector<uint8_t> ReadBytesField(ProtoReader& reader) {
  const uint64_t length = reader.ReadVarint();
  if (length > reader.size - reader.position) ThrowOnnxError("truncated byte field");
  const uint8_t* start = reader.data + reader.position;
  reader.position += static_cast<size_t>(length);
  return std::vector<uint8_t>(start, start + length);
}

// Empty input gives an empty list; a ten-byte varint can become negative through the cast.
std::vector<int64_t> DecodePackedVarints(const std::vector<uint8_t>& bytes) {
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  std::vector<int64_t> values;
  while (!reader.AtEnd()) values.push_back(static_cast<int64_t>(reader.ReadVarint()));
  return values;
}

}  // namespace tavix::detail
