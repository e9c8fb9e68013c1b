// Writes small ONNX models for tests: enough of ModelProto, GraphProto, NodeProto, TensorProto
// and AttributeProto, with typed graph inputs and outputs, that the reference runtime loads them
// too. GraphBuilder on top keeps a test's model to a few lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tavix::onnx_test {

// Protobuf encoding, field by field.
class ProtoWriter {
 public:
  ProtoWriter& Varint(uint32_t field, uint64_t value);
  ProtoWriter& Fixed32(uint32_t field, uint32_t value);
  ProtoWriter& Float(uint32_t field, float value);
  ProtoWriter& Bytes(uint32_t field, const std::string& bytes);
  ProtoWriter& Message(uint32_t field, const ProtoWriter& message) {
    return Bytes(field, message.bytes());
  }
  // Raw bytes as they are, for hand-made (also broken) encodings.
  ProtoWriter& Raw(const std::string& bytes);
  ProtoWriter& Tag(uint32_t field, uint32_t wire_type);
  ProtoWriter& RawVarint(uint64_t value);

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

enum class DataType : int32_t { kFloat = 1, kInt32 = 6, kInt64 = 7, kBool = 9, kDouble = 11 };

struct TensorProtoData {
  std::string name;
  std::vector<int64_t> dims;
  DataType type = DataType::kFloat;
  std::vector<float> floats;  // FLOAT values, written as raw_data unless float_data is asked for
  std::vector<int64_t> ints;  // INT32/INT64/BOOL values, written as raw_data (BOOL one byte each)
  bool as_float_data = false;
};
ProtoWriter EncodeTensor(const TensorProtoData& tensor);
TensorProtoData FloatTensor(const std::string& name, std::vector<int64_t> dims,
                            std::vector<float> values);
TensorProtoData IntTensor(const std::string& name, DataType type, std::vector<int64_t> dims,
                          std::vector<int64_t> values);

struct AttrSpec {
  std::string name;
  enum Kind { kFloat = 1, kInt = 2, kString = 3, kTensor = 4, kFloats = 6, kInts = 7 } kind;
  float f = 0;
  int64_t i = 0;
  std::string s;
  std::vector<float> floats;
  std::vector<int64_t> ints;
  TensorProtoData t;
};
AttrSpec AttrFloat(const std::string& name, float f);
AttrSpec AttrInt(const std::string& name, int64_t i);
AttrSpec AttrString(const std::string& name, const std::string& s);
AttrSpec AttrInts(const std::string& name, std::vector<int64_t> ints);
AttrSpec AttrFloats(const std::string& name, std::vector<float> floats);
AttrSpec AttrTensor(const std::string& name, TensorProtoData t);

class GraphBuilder {
 public:
  // dims: a negative entry writes a symbolic dimension.
  GraphBuilder& Input(const std::string& name, std::vector<int64_t> dims);
  GraphBuilder& Output(const std::string& name, std::vector<int64_t> dims = {});
  GraphBuilder& Initializer(TensorProtoData tensor);
  GraphBuilder& Node(const std::string& op_type, std::vector<std::string> inputs,
                     std::vector<std::string> outputs, std::vector<AttrSpec> attributes = {},
                     const std::string& name = "");
  // Adds a Constant node whose value is the tensor, named by its output.
  GraphBuilder& Constant(const std::string& output, TensorProtoData value);

  ProtoWriter Graph() const;
  std::string Model(int64_t opset) const;
  // Writes Model(opset) to path; returns path.
  std::string WriteModel(const std::string& path, int64_t opset) const;

 private:
  ProtoWriter graph_;
};

ProtoWriter EncodeValueInfo(const std::string& name, const std::vector<int64_t>& dims,
                            bool typed = true);
// A ModelProto around a graph message, with one default-domain opset import.
std::string EncodeModel(const ProtoWriter& graph, int64_t opset, const std::string& domain = "");

}  // namespace tavix::onnx_test
