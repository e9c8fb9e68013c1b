/*
 * Builds a Graph from ONNX bytes by walking nested protobuf messages, one ProtoReader per message.
 * ParseOnnxModel drives it: graph fields go through ParseGraph to ParseNode and ParseTensor, and
 * opset imports set the version. Once the whole file is read, ImportOnnxForms brings the graph
 * into its final form, which is then checked and its inputs trimmed. Fields may come in any order,
 * so whatever depends on several of them is decided after the loop that reads them. Malformed
 * input ends in ThrowOnnxError.
 */
#include "recognizer/model/onnx_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_set>

#include "recognizer/model/onnx_import.h"
#include "recognizer/model/proto_reader.h"

namespace tavix::detail {
namespace {

// Copying the bits with memcpy avoids the undefined behaviour of reading a uint32_t through a
// float pointer.
float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::string ReadString(ProtoReader& reader) {
  std::vector<uint8_t> bytes = ReadBytesField(reader);
  return std::string(bytes.begin(), bytes.end());
}

void AppendPackedFloats(const std::vector<uint8_t>& bytes, std::vector<float>& out) {
  if (bytes.size() % 4 != 0) ThrowOnnxError("malformed packed floats");
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  while (!reader.AtEnd()) out.push_back(FloatFromBits(reader.ReadFixed32()));
}

// Protobuf allows a repeated number field to come as one value per field or packed into one byte
// field. Both forms append, so a mixture keeps the order of the file.
void AppendVarintsField(ProtoReader& reader, uint32_t wire_type, std::vector<int64_t>& out,
                        const char* error) {
  if (wire_type == 0) {
    out.push_back(static_cast<int64_t>(reader.ReadVarint()));
  } else if (wire_type == 2) {
    std::vector<int64_t> packed = DecodePackedVarints(ReadBytesField(reader));
    out.insert(out.end(), packed.begin(), packed.end());
  } else {
    ThrowOnnxError(error);
  }
}

void AppendFloatsField(ProtoReader& reader, uint32_t wire_type, std::vector<float>& out,
                       const char* error) {
  if (wire_type == 5) {
    out.push_back(FloatFromBits(reader.ReadFixed32()));
  } else if (wire_type == 2) {
    AppendPackedFloats(ReadBytesField(reader), out);
  } else {
    ThrowOnnxError(error);
  }
}

// Integers beyond 2^24 may lose precision: 16777217 becomes 16777216. Empty raw data gives an
// empty result, which the size check in ParseTensor then holds against the shape.
template <typename Int>
void ConvertRawIntegers(const std::vector<uint8_t>& raw, std::vector<float>& out) {
  if (raw.size() % sizeof(Int) != 0) ThrowOnnxError("bad raw integer data");
  out.resize(raw.size() / sizeof(Int));
  for (size_t i = 0; i < out.size(); ++i) {
    Int v;
    std::memcpy(&v, raw.data() + i * sizeof(Int), sizeof(Int));  // little-endian host
    out[i] = static_cast<float>(v);
  }
}

std::string ParseValueInfoName(const std::vector<uint8_t>& bytes) {
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  std::string name;
  while (!reader.AtEnd()) {
    // A tag holds the field number above its low three bits, which are the wire type: 10 is field
    // 1 with wire type 2, a byte field.
    const uint64_t tag = reader.ReadVarint();
    if ((tag >> 3) == 1) {
      name = ReadString(reader);
    } else {
      reader.SkipField(static_cast<uint32_t>(tag & 7));
    }
  }
  return name;
}

// Domain and version are gathered first because either may come first. Imports of other domains
// leave the graph untouched, and of several default-domain imports the last one wins.
void ParseOpsetImport(const std::vector<uint8_t>& bytes, Graph& graph) {
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  std::string domain;
  uint64_t version = 0;
  while (!reader.AtEnd()) {
    const uint64_t tag = reader.ReadVarint();
    switch (tag >> 3) {
      case 1:
        domain = ReadString(reader);
        break;
      case 2:
        version = reader.ReadVarint();
        break;
      default:
        reader.SkipField(static_cast<uint32_t>(tag & 7));
    }
  }
  // "ai.onnx" is the default domain spelled out; treating it as foreign would leave opset 0 and
  // change version-dependent defaults such as Softmax's axis.
  if (domain.empty() || domain == "ai.onnx") {
    graph.opset_version = static_cast<int32_t>(static_cast<uint32_t>(version));
  }
}

}  // namespace

// A repeated scalar field overwrites the earlier value, while floats and ints accumulate. Tensor
// values are handed out as undecoded bytes, and only if the caller passes tensor_bytes.
Attribute ParseAttribute(const std::vector<uint8_t>& bytes, std::string* name,
                         std::vector<uint8_t>* tensor_bytes) {
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  Attribute attribute;
  name->clear();
  while (!reader.AtEnd()) {
    const uint64_t tag = reader.ReadVarint();
    const auto wire_type = static_cast<uint32_t>(tag & 7);
    switch (tag >> 3) {
      case 1:
        *name = ReadString(reader);
        break;
      case 2:
        if (wire_type != 5) ThrowOnnxError("bad float attribute");
        attribute.f = FloatFromBits(reader.ReadFixed32());
        break;
      case 3:
        // Negative values travel as 64-bit two's complement: -5 arrives as 2^64 - 5, and the cast
        // restores it.
        attribute.i = static_cast<int64_t>(reader.ReadVarint());
        break;
      case 4:
        attribute.s = ReadString(reader);
        break;
      case 5:
        if (tensor_bytes != nullptr && wire_type == 2) {
          *tensor_bytes = ReadBytesField(reader);
        } else {
          // The field has to be consumed even when it is not wanted, or the next tag would be read
          // from the middle of it.
          reader.SkipField(wire_type);
        }
        break;
      case 7:
        AppendFloatsField(reader, wire_type, attribute.floats, "bad floats attribute");
        break;
      case 8:
        AppendVarintsField(reader, wire_type, attribute.ints, "bad ints attribute");
        break;
      default:
        reader.SkipField(wire_type);
    }
  }
  return attribute;
}

Node ParseNode(const std::vector<uint8_t>& bytes, TensorAttributes* tensor_attributes) {
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  Node node;
  while (!reader.AtEnd()) {
    const uint64_t tag = reader.ReadVarint();
    switch (tag >> 3) {
      case 1:
        node.inputs.push_back(ReadString(reader));
        break;
      case 2:
        node.outputs.push_back(ReadString(reader));
        break;
      case 3:
        node.name = ReadString(reader);
        break;
      case 4:
        node.op_type = ReadString(reader);
        break;
      case 5: {
        std::string attr_name;
        std::vector<uint8_t> tensor_bytes;
        Attribute attribute = ParseAttribute(ReadBytesField(reader), &attr_name,
                                             tensor_attributes ? &tensor_bytes : nullptr);
        // The first attribute of a name wins. Tensor bytes are stored only if the insertion
        // succeeded, so a later duplicate cannot pair its tensor with the first attribute.
        const bool inserted = node.attributes.emplace(attr_name, std::move(attribute)).second;
        // tensor_bytes stays empty when tensor_attributes is null, which is what keeps the
        // dereference below from running in that case.
        if (inserted && !tensor_bytes.empty()) {
          tensor_attributes->emplace_back(attr_name, std::move(tensor_bytes));
        }
        break;
      }
      default:
        reader.SkipField(static_cast<uint32_t>(tag & 7));
    }
  }
  return node;
}

// The data type may follow the data in the file, so both data forms are collected first and
// converted after the loop. A missing type leaves 0, which is rejected as unsupported.
Tensor ParseTensor(const std::vector<uint8_t>& bytes, std::string* name) {
  ProtoReader reader{bytes.data(), bytes.size(), 0};
  Tensor tensor;
  int32_t data_type = 0;
  std::vector<float> float_data;
  std::vector<uint8_t> raw;
  name->clear();
  while (!reader.AtEnd()) {
    const uint64_t tag = reader.ReadVarint();
    const auto wire_type = static_cast<uint32_t>(tag & 7);
    switch (tag >> 3) {
      case 1:
        AppendVarintsField(reader, wire_type, tensor.shape, "bad tensor dims");
        break;
      case 2:
        data_type = static_cast<int32_t>(reader.ReadVarint());
        break;
      case 4:
        AppendFloatsField(reader, wire_type, float_data, "bad tensor float data");
        break;
      case 8:
        *name = ReadString(reader);
        break;
      case 9:
        raw = ReadBytesField(reader);
        break;
      default:
        reader.SkipField(wire_type);
    }
  }
  switch (data_type) {
    case 1:
      // Raw bytes take precedence over float_data. If both are empty the tensor is empty, which
      // passes only when the shape has no elements.
      if (!raw.empty()) {
        if (raw.size() % 4 != 0) ThrowOnnxError("bad raw float data");
        tensor.data.resize(raw.size() / 4);
        std::memcpy(tensor.data.data(), raw.data(), raw.size());
      } else {
        tensor.data = std::move(float_data);
      }
      break;
    case 6:
      ConvertRawIntegers<int32_t>(raw, tensor.data);
      break;
    case 7:
      ConvertRawIntegers<int64_t>(raw, tensor.data);
      break;
    default:
      ThrowOnnxError("unsupported initializer data type " + std::to_string(data_type));
  }
  // Ensures that data holds exactly as many values as the shape calls for. A shape of {3} with 8
  // raw float bytes gives 2 values and fails here.
  if (ShapeElementCount(tensor.shape) != tensor.data.size()) {
    ThrowOnnxError("initializer size mismatch");
  }
  return tensor;
}

void ParseGraph(const uint8_t* data, size_t size, Graph& graph,
                std::vector<TensorAttributes>* tensor_attributes) {
  ProtoReader reader{data, size, 0};
  while (!reader.AtEnd()) {
    const uint64_t tag = reader.ReadVarint();
    switch (tag >> 3) {
      case 1: {
        TensorAttributes attrs;
        graph.nodes.push_back(
            ParseNode(ReadBytesField(reader), tensor_attributes ? &attrs : nullptr));
        // An entry is pushed even for a node without tensor attributes, because the import step
        // finds them by node index.
        if (tensor_attributes) tensor_attributes->push_back(std::move(attrs));
        break;
      }
      case 5: {
        std::string name;
        Tensor tensor = ParseTensor(ReadBytesField(reader), &name);
        // emplace leaves an existing entry alone, so the first initializer of a name stays.
        graph.initializers.emplace(std::move(name), std::move(tensor));
        break;
      }
      case 11:
        graph.inputs.push_back(ParseValueInfoName(ReadBytesField(reader)));
        break;
      case 12:
        graph.outputs.push_back(ParseValueInfoName(ReadBytesField(reader)));
        break;
      default:
        reader.SkipField(static_cast<uint32_t>(tag & 7));
    }
  }
}

// A file may hold several graph fields; they append to one graph, and tensor_attributes grows in
// step with its nodes.
Graph ParseOnnxModel(const uint8_t* data, size_t size, const ImportOptions& options) {
  Graph graph;
  std::vector<TensorAttributes> tensor_attributes;
  ProtoReader reader{data, size, 0};
  while (!reader.AtEnd()) {
    const uint64_t tag = reader.ReadVarint();
    switch (tag >> 3) {
      case 7: {
        // Parsed in place: the graph is most of the file.
        const uint64_t length = reader.ReadVarint();
        // Comparing with the bytes left avoids adding an untrusted length to position, a sum that
        // could wrap around for lengths near 2^64.
        if (length > reader.size - reader.position) ThrowOnnxError("truncated byte field");
        ParseGraph(reader.data + reader.position, static_cast<size_t>(length), graph,
                   &tensor_attributes);
        // ParseGraph works with its own reader, so this one has to be moved past the graph by
        // hand.
        reader.position += static_cast<size_t>(length);
        break;
      }
      case 8:
        ParseOpsetImport(ReadBytesField(reader), graph);
        break;
      default:
        reader.SkipField(static_cast<uint32_t>(tag & 7));
    }
  }
  // Runs after the loop because the Slice and Clip conversions depend on the opset version, which
  // may follow the graph in the file.
  ImportOnnxForms(graph, tensor_attributes, options);
  // Checked after the import, since a graph made only of Constant nodes has none left by now.
  if (graph.nodes.empty() || graph.outputs.empty()) ThrowOnnxError("model has no executable graph");
  // A file may list initializers among its inputs too. Removing them leaves the inputs that have
  // no value in the model.
  std::erase_if(graph.inputs,
                [&graph](const std::string& name) { return graph.initializers.contains(name); });
  return graph;
}

Graph LoadOnnxModel(const std::string& path, const ImportOptions& options) {
  std::ifstream file(path, std::ios::binary);
  if (!file) ThrowOnnxError("cannot open " + path);
  std::vector<uint8_t> bytes;
  char chunk[1 << 16];
  while (file) {
    file.read(chunk, sizeof chunk);
    // The last read usually comes up short and sets the fail bit, but gcount still reports the
    // bytes it got, so the tail is kept.
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
  }
  // bad() singles out a real read error; reaching the end of the file sets only the eof and fail
  // bits.
  if (file.bad()) ThrowOnnxError("cannot open " + path);
  return ParseOnnxModel(bytes.data(), bytes.size(), options);
}

std::string FusedGraphSummary(const Graph& graph, const std::string& path, bool with_nodes) {
  std::map<std::string, size_t> counts;  // byte order of op types
  for (const Node& node : graph.nodes) ++counts[node.op_type];
  std::string out =
      "diruv fused graph " + path + " (" + std::to_string(graph.nodes.size()) + " nodes):\n";
  for (const auto& [op_type, count] : counts) {
    out += "  " + op_type + ": " + std::to_string(count) + "\n";
  }
  if (with_nodes) {
    auto join = [](const std::vector<std::string>& names) {
      std::string s;
      // Empty names, which stand for omitted optional inputs, stay visible: {"b", "w", ""} becomes
      // "b, w, ".
      for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
      return s;
    };
    for (const Node& node : graph.nodes) {
      out += "    " + node.op_type + " (" + join(node.inputs) + ") -> " + join(node.outputs) + "\n";
    }
  }
  return out;
}

}  // namespace tavix::detail
