/*
 * Encodes small ONNX models as protobuf bytes without a protobuf library. ProtoWriter appends
 * tagged fields to a byte string, and the Encode functions build each ONNX message from them.
 * Nested messages are finished first, because their length precedes their bytes in the parent.
 * GraphBuilder appends inputs, outputs, initializers and nodes to one graph message, which
 * EncodeModel wraps with the IR version and opset. The field numbers passed along the way are
 * those of the ONNX schema, so changing one changes the meaning of the output.
 */
#include "recognizer/testing/onnx_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tavix::onnx_test {

ProtoWriter& ProtoWriter::RawVarint(uint64_t value) {
  // Writes seven bits at a time, lowest first, with the high bit set on every byte but the last.
  // 300 becomes 0xAC 0x02: its low seven bits are 0x2C, and 2 remains after the shift.
  while (value >= 0x80) {
    bytes_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

ProtoWriter& ProtoWriter::Tag(uint32_t field, uint32_t wire_type) {
  // The low three bits hold the wire type. Field 8 with type 2 gives 0x42, while field 20 with
  // type 0 gives 160 and so takes two bytes. Widening first keeps the shift from losing high bits
  // of the field number.
  return RawVarint((static_cast<uint64_t>(field) << 3) | wire_type);
}

ProtoWriter& ProtoWriter::Varint(uint32_t field, uint64_t value) {
  return Tag(field, 0).RawVarint(value);
}

ProtoWriter& ProtoWriter::Fixed32(uint32_t field, uint32_t value) {
  Tag(field, 5);
  // Shifting the bytes out lowest first gives protobuf's little-endian order whatever the host's
  // order is.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return *this;
}

ProtoWriter& ProtoWriter::Float(uint32_t field, float value) {
  uint32_t bits;
  // Copies the bit pattern, since a cast would convert the value: 1.0f becomes 0x3F800000.
  std::memcpy(&bits, &value, 4);
  return Fixed32(field, bits);
}

ProtoWriter& ProtoWriter::Bytes(uint32_t field, const std::string& bytes) {
  // Strings, raw tensor data and nested messages all share this length-prefixed form; an empty one
  // still writes its tag and a zero length.
  Tag(field, 2).RawVarint(bytes.size());
  bytes_ += bytes;
  return *this;
}

ProtoWriter& ProtoWriter::Raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

ProtoWriter EncodeTensor(const TensorProtoData& tensor) {
  ProtoWriter w;
  // Each dimension is a separate field entry, so a scalar writes none. A negative value widens to
  // 64 bits and takes ten bytes.
  for (int64_t d : tensor.dims) w.Varint(1, static_cast<uint64_t>(d));
  w.Varint(2, static_cast<uint64_t>(tensor.type));
  if (tensor.type == DataType::kFloat && tensor.as_float_data) {
    for (float f : tensor.floats) w.Float(4, f);
  }
  w.Bytes(8, tensor.name);
  std::string raw;
  // Each tensor uses one storage form: floats sent as float_data above leave raw empty. A kDouble
  // tensor matches no branch and is written without values.
  if (tensor.type == DataType::kFloat && !tensor.as_float_data) {
    raw.resize(tensor.floats.size() * 4);
    // The data pointer of an empty vector may be null, which must not be passed to memcpy.
    if (!raw.empty()) std::memcpy(raw.data(), tensor.floats.data(), raw.size());
  } else if (tensor.type == DataType::kInt32) {
    for (int64_t v : tensor.ints) {
      // Values are held as 64 bits for all integer types; here only the low 32 bits are kept, to
      // match the element size.
      const auto v32 = static_cast<int32_t>(v);
      raw.append(reinterpret_cast<const char*>(&v32), 4);
    }
  } else if (tensor.type == DataType::kInt64) {
    for (int64_t v : tensor.ints) raw.append(reinterpret_cast<const char*>(&v), 8);
  } else if (tensor.type == DataType::kBool) {
    for (int64_t v : tensor.ints) raw.push_back(static_cast<char>(v != 0 ? 1 : 0));
  }
  if (!raw.empty()) w.Bytes(9, raw);
  return w;
}

TensorProtoData FloatTensor(const std::string& name, std::vector<int64_t> dims,
                            std::vector<float> values) {
  // The type stays at its default, kFloat, so the values must go into floats.
  TensorProtoData t;
  t.name = name;
  t.dims = std::move(dims);
  t.floats = std::move(values);
  return t;
}

TensorProtoData IntTensor(const std::string& name, DataType type, std::vector<int64_t> dims,
                          std::vector<int64_t> values) {
  TensorProtoData t;
  t.name = name;
  t.type = type;
  t.dims = std::move(dims);
  t.ints = std::move(values);
  return t;
}

AttrSpec AttrFloat(const std::string& name, float f) {
  // The braces set the name and kind; the other members keep their defaults. The kind must agree
  // with the member filled in, because it alone decides what EncodeAttribute writes.
  AttrSpec a{name, AttrSpec::kFloat};
  a.f = f;
  return a;
}
AttrSpec AttrInt(const std::string& name, int64_t i) {
  AttrSpec a{name, AttrSpec::kInt};
  a.i = i;
  return a;
}
AttrSpec AttrString(const std::string& name, const std::string& s) {
  AttrSpec a{name, AttrSpec::kString};
  a.s = s;
  return a;
}
AttrSpec AttrInts(const std::string& name, std::vector<int64_t> ints) {
  AttrSpec a{name, AttrSpec::kInts};
  a.ints = std::move(ints);
  return a;
}
AttrSpec AttrFloats(const std::string& name, std::vector<float> floats) {
  AttrSpec a{name, AttrSpec::kFloats};
  a.floats = std::move(floats);
  return a;
}
AttrSpec AttrTensor(const std::string& name, TensorProtoData t) {
  AttrSpec a{name, AttrSpec::kTensor};
  a.t = std::move(t);
  return a;
}

namespace {

ProtoWriter EncodeAttribute(const AttrSpec& a) {
  ProtoWriter w;
  w.Bytes(1, a.name);
  switch (a.kind) {
    case AttrSpec::kFloat:
      w.Float(2, a.f);
      break;
    case AttrSpec::kInt:
      w.Varint(3, static_cast<uint64_t>(a.i));
      break;
    case AttrSpec::kString:
      w.Bytes(4, a.s);
      break;
    case AttrSpec::kTensor:
      w.Message(5, EncodeTensor(a.t));
      break;
    case AttrSpec::kFloats:
      // One entry per value, so an empty list writes no value field and only the kind below tells
      // its type.
      for (float f : a.floats) w.Float(7, f);
      break;
    case AttrSpec::kInts:
      for (int64_t v : a.ints) w.Varint(8, static_cast<uint64_t>(v));
      break;
  }
  // The enumerator goes out as its number, so the values of AttrSpec::Kind must stay equal to
  // ONNX's attribute type numbers.
  w.Varint(20, static_cast<uint64_t>(a.kind));
  return w;
}

}  // namespace

ProtoWriter EncodeValueInfo(const std::string& name, const std::vector<int64_t>& dims, bool typed) {
  ProtoWriter w;
  w.Bytes(1, name);
  // An untyped entry carries the name alone.
  if (!typed) return w;
  ProtoWriter shape;
  for (size_t i = 0; i < dims.size(); ++i) {
    ProtoWriter dim;
    // Zero counts as a known size. For dims {-1, 4} the first entry becomes the symbolic name "d0"
    // and the second the value 4.
    if (dims[i] >= 0) {
      dim.Varint(1, static_cast<uint64_t>(dims[i]));
    } else {
      dim.Bytes(2, "d" + std::to_string(i));
    }
    shape.Message(1, dim);
  }
  ProtoWriter tensor_type;
  tensor_type.Varint(1, 1);  // float
  // Written even when dims is empty: a shape with no entries means a scalar, whereas a missing
  // shape means unknown rank.
  tensor_type.Message(2, shape);
  ProtoWriter type;
  type.Message(1, tensor_type);
  w.Message(2, type);
  return w;
}

std::string EncodeModel(const ProtoWriter& graph, int64_t opset, const std::string& domain) {
  ProtoWriter opset_import;
  opset_import.Bytes(1, domain).Varint(2, static_cast<uint64_t>(opset));
  ProtoWriter model;
  model.Varint(1, 7);  // IR version
  // Protobuf readers accept fields in any order, so the opset import may precede the graph.
  model.Message(8, opset_import);
  model.Message(7, graph);
  return model.bytes();
}

GraphBuilder& GraphBuilder::Input(const std::string& name, std::vector<int64_t> dims) {
  graph_.Message(11, EncodeValueInfo(name, dims));
  return *this;
}

GraphBuilder& GraphBuilder::Output(const std::string& name, std::vector<int64_t> dims) {
  // Without dims the output carries a type of unknown rank.
  ProtoWriter w;
  // Empty dims therefore mean something else here than in Input, where they declare a scalar.
  if (dims.empty()) {
    ProtoWriter tensor_type;
    tensor_type.Varint(1, 1);
    ProtoWriter type;
    type.Message(1, tensor_type);
    w.Bytes(1, name).Message(2, type);
  } else {
    w = EncodeValueInfo(name, dims);
  }
  graph_.Message(12, w);
  return *this;
}

GraphBuilder& GraphBuilder::Initializer(TensorProtoData tensor) {
  graph_.Message(5, EncodeTensor(tensor));
  return *this;
}

GraphBuilder& GraphBuilder::Node(const std::string& op_type, std::vector<std::string> inputs,
                                 std::vector<std::string> outputs, std::vector<AttrSpec> attributes,
                                 const std::string& name) {
  ProtoWriter node;
  for (const auto& in : inputs) node.Bytes(1, in);
  for (const auto& out : outputs) node.Bytes(2, out);
  // An unnamed node takes its name from its type and first output, such as "Gemm_y", and so needs
  // at least one output: front() is undefined on an empty vector.
  node.Bytes(3, name.empty() ? op_type + "_" + outputs.front() : name);
  node.Bytes(4, op_type);
  for (const auto& a : attributes) node.Message(5, EncodeAttribute(a));
  // Nodes keep the order of the calls. ONNX expects them topologically sorted, so add a producer
  // before its consumers.
  graph_.Message(1, node);
  return *this;
}

GraphBuilder& GraphBuilder::Constant(const std::string& output, TensorProtoData value) {
  return Node("Constant", {}, {output}, {AttrTensor("value", std::move(value))});
}

ProtoWriter GraphBuilder::Graph() const {
  // The graph name goes into a copy, so the builder can be extended and encoded again without
  // collecting repeated names.
  ProtoWriter g = graph_;
  g.Bytes(2, "test");
  return g;
}

std::string GraphBuilder::Model(int64_t opset) const { return EncodeModel(Graph(), opset); }

std::string GraphBuilder::WriteModel(const std::string& path, int64_t opset) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = Model(opset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers opening and writing, since a stream that failed to open also fails the write.
  if (!file) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace tavix::onnx_test
