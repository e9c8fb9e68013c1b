/*
 * Tests the model reader from single varints up to whole imported models. Most cases build a model
 * in memory with GraphBuilder, or with ProtoWriter where the bytes must be malformed or unusual,
 * and pass it through Parse or ErrorOf. Both run the complete ParseOnnxModel, so the import step
 * is part of what they check. Error texts are mostly compared in full, which pins down the check
 * that fired and not just that something failed.
 */
#include "recognizer/model/onnx_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "recognizer/model/proto_reader.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrFloat;
using onnx_test::AttrInt;
using onnx_test::AttrInts;
using onnx_test::AttrTensor;
using onnx_test::DataType;
using onnx_test::GraphBuilder;
using onnx_test::ProtoWriter;
using onnx_test::TensorProtoData;
using ::testing::HasSubstr;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Uses the default ImportOptions.
Graph Parse(const std::string& model) {
  return ParseOnnxModel(reinterpret_cast<const uint8_t*>(model.data()), model.size());
}

// Returns the text of the error, or "no error" if parsing succeeds, so a comparison with the
// expected message fails readably. Exceptions other than std::runtime_error pass through and fail
// the test.
std::string ErrorOf(const std::string& model) {
  try {
    Parse(model);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// A graph with one Relu from x to y, to which a test adds what it checks.
GraphBuilder Minimal() {
  GraphBuilder b;
  b.Input("x", {1, 2}).Output("y").Node("Relu", {"x"}, {"y"});
  return b;
}

// A varint carries seven bits per byte, lowest first, and the high bit says that more follow. The
// bytes ac 02 give 0x2c + (2 << 7) = 44 + 256 = 300. The limit is ten bytes; an eleventh is an
// overflow.
TEST(ProtoReader, Varints) {
  struct Case {
    std::string bytes;
    uint64_t value;  // when error is empty
    std::string error;
  };
  const Case cases[] = {
      {std::string("\x05", 1), 5, ""},
      {std::string("\xac\x02", 2), 300, ""},
      // Ten bytes whose last is 0x01: bit 63.
      {std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 10), uint64_t{1} << 63, ""},
      // Bits beyond 64 drop out.
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10), ~uint64_t{0}, ""},
      {std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 11), 0,
       "diruv ONNX: protobuf varint overflow"},
      {std::string("\x80\x80", 2), 0, "diruv ONNX: truncated protobuf"},
      {"", 0, "diruv ONNX: truncated protobuf"},
  };
  for (const Case& c : cases) {
    ProtoReader r{reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0};
    if (c.error.empty()) {
      EXPECT_EQ(r.ReadVarint(), c.value);
    } else {
      try {
        r.ReadVarint();
        // ADD_FAILURE records the failure without throwing a std::runtime_error, so the handler
        // below does not mistake it for the reader's error.
        ADD_FAILURE() << "no error for " << c.error;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
}

// Covers the eight wire types a three-bit field can express. The fixed and byte fields also come
// one byte short, to show that a skip does not run past the end of the buffer.
TEST(ProtoReader, SkipAndBytesFields) {
  struct Case {
    uint32_t wire_type;
    std::string bytes;
    std::string error;  // empty: skips everything
  };
  const Case cases[] = {
      {0, "\x01", ""},
      {1, "12345678", ""},
      {1, "1234567", "diruv ONNX: truncated fixed64"},
      {2,
       "\x03"
       "abc",
       ""},
      {2,
       "\x04"
       "abc",
       "diruv ONNX: truncated byte field"},
      // A huge length compared unsigned fails the same way.
      {2, std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10) + "ab",
       "diruv ONNX: truncated byte field"},
      {5, "1234", ""},
      {5, "123", "diruv ONNX: truncated fixed32"},
      {3, "", "diruv ONNX: unsupported protobuf wire type"},
      {4, "", "diruv ONNX: unsupported protobuf wire type"},
      {6, "", "diruv ONNX: unsupported protobuf wire type"},
      {7, "", "diruv ONNX: unsupported protobuf wire type"},
  };
  for (const Case& c : cases) {
    ProtoReader r{reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0};
    try {
      r.SkipField(c.wire_type);
      EXPECT_TRUE(c.error.empty()) << c.wire_type;
      // A skip has to end exactly behind the field; stopping early or late would misplace the next
      // tag.
      EXPECT_TRUE(r.AtEnd()) << c.wire_type;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error) << c.wire_type;
    }
  }
  // The length decodes to 2^64 - 1. Added to the position after the varint, 10, it would wrap to 9
  // and look as if it fitted, so ReadBytesField has to refuse it as SkipField does.
  const std::string huge = std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10) + "ab";
  ProtoReader r{reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), 0};
  EXPECT_THROW(ReadBytesField(r), std::runtime_error);
}

// Fields the reader does not use must be stepped over, whatever their wire type, without
// disturbing the model that follows.
TEST(OnnxReader, SkippedFieldsOfEveryWireTypeAndRejectedGroups) {
  ProtoWriter model;
  model.Varint(1, 7).Fixed32(30, 1).Bytes(31, "x");
  model.Tag(32, 1).Raw("12345678");
  // A protobuf message is a plain sequence of fields, so joining two encoded strings gives one
  // message with the fields of both.
  std::string good = model.bytes() + Minimal().Model(13);
  EXPECT_EQ(Parse(good).nodes.size(), 1u);
  // Wire types 3 and 4 are the group markers, and 6 and 7 are undefined. The bad tag follows a
  // complete model, so the file is rejected even though a usable graph has been read by then.
  for (uint32_t wire_type : {3u, 4u, 6u, 7u}) {
    ProtoWriter bad;
    bad.Tag(33, wire_type);
    EXPECT_EQ(ErrorOf(Minimal().Model(13) + bad.bytes()),
              "diruv ONNX: unsupported protobuf wire type");
  }
}

// An empty file has no malformed field, so parsing runs through and only the final check rejects
// it. The second model has a node but no output, the other half of that check.
TEST(OnnxReader, EmptyFileAndMissingOutputs) {
  EXPECT_EQ(ErrorOf(""), "diruv ONNX: model has no executable graph");
  GraphBuilder no_output;
  no_output.Input("x", {1}).Node("Relu", {"x"}, {"y"});
  EXPECT_EQ(ErrorOf(no_output.Model(13)), "diruv ONNX: model has no executable graph");
}

TEST(OnnxReader, CannotOpen) {
  try {
    LoadOnnxModel("/no/such/model.onnx");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv ONNX: cannot open /no/such/model.onnx");
  }
}

TensorProtoData Floats(const std::string& name, std::vector<int64_t> dims, std::vector<float> v) {
  return onnx_test::FloatTensor(name, std::move(dims), std::move(v));
}

TensorProtoData Ints(const std::string& name, DataType type, std::vector<int64_t> dims,
                     std::vector<int64_t> v) {
  return onnx_test::IntTensor(name, type, std::move(dims), std::move(v));
}

// Makes Relu read the initializer so the clean-up keeps it.
Graph WithInitializer(const TensorProtoData& t) {
  GraphBuilder b;
  b.Input("x", {1}).Output("y").Initializer(t).Node("Add", {"x", t.name}, {"y"});
  return Parse(b.Model(13));
}

// Whatever type a tensor is stored in, its values end up as float32.
TEST(OnnxReader, InitializerConversions) {
  TensorProtoData float_data = Floats("w", {3}, {1.0f, 2.0f, 3.0f});
  float_data.as_float_data = true;
  EXPECT_EQ(WithInitializer(float_data).initializers.at("w").data, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(WithInitializer(Floats("w", {2, 1}, {4.0f, 5.0f})).initializers.at("w").shape,
            (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(WithInitializer(Ints("w", DataType::kInt64, {1}, {3})).initializers.at("w").data,
            (std::vector<float>{3.0f}));
  // 16777217 is 2^24 + 1, which float32 cannot hold, so it rounds to 16777216. The -7 shows that
  // the sign survives.
  EXPECT_EQ(
      WithInitializer(Ints("w", DataType::kInt32, {2}, {-7, 16777217})).initializers.at("w").data,
      (std::vector<float>{-7.0f, 16777216.0f}));
  // A dimension of 0 calls for zero elements, so a tensor without data is valid here.
  EXPECT_TRUE(
      WithInitializer(Ints("w", DataType::kInt64, {0}, {})).initializers.at("w").data.empty());
}

// Each case breaks one rule of ParseTensor. The broken tensor is added to a graph that is
// otherwise valid, so the error can come only from it.
TEST(OnnxReader, InitializerErrors) {
  struct Case {
    std::string name;
    ProtoWriter tensor;
    std::string error;
  };
  // Writes one dims field per dimension, then the data type and the name. The cases append their
  // data fields to the result.
  auto tensor = [](std::vector<int64_t> dims, int type) {
    ProtoWriter w;
    for (int64_t d : dims) w.Varint(1, static_cast<uint64_t>(d));
    w.Varint(2, static_cast<uint64_t>(type)).Bytes(8, "w");
    return w;
  };
  std::vector<Case> cases;
  // int64_data (field 7) is not read: two dims with no raw data.
  cases.push_back({"int64_data", tensor({2}, 7).Varint(7, 1).Varint(7, 2),
                   "diruv ONNX: initializer size mismatch"});
  // Eight bytes would hold one double, so the type is what gets rejected here and not the size.
  cases.push_back({"double", tensor({1}, 11).Bytes(9, "12345678"),
                   "diruv ONNX: unsupported initializer data type 11"});
  cases.push_back({"no type", tensor({1}, 0), "diruv ONNX: unsupported initializer data type 0"});
  // Five bytes are no whole number of 4-byte floats. The two integer cases below fail likewise,
  // with 4 bytes for an 8-byte type and 3 for a 4-byte type.
  cases.push_back(
      {"raw float", tensor({1}, 1).Bytes(9, "12345"), "diruv ONNX: bad raw float data"});
  cases.push_back(
      {"raw int64", tensor({1}, 7).Bytes(9, "1234"), "diruv ONNX: bad raw integer data"});
  cases.push_back(
      {"raw int32", tensor({1}, 6).Bytes(9, "123"), "diruv ONNX: bad raw integer data"});
  // Eight bytes are two whole floats, so the conversion succeeds and the comparison with the shape
  // of three fails.
  cases.push_back(
      {"size", tensor({3}, 1).Bytes(9, "12345678"), "diruv ONNX: initializer size mismatch"});
  // The -1 is written as 2^64 - 1 and read back as -1. It is refused while the elements are
  // counted, before any comparison with the data size.
  cases.push_back(
      {"negative dim", tensor({static_cast<int64_t>(-1)}, 1), "diruv ONNX: invalid tensor shape"});
  cases.push_back(
      {"packed floats", tensor({1}, 1).Bytes(4, "123"), "diruv ONNX: malformed packed floats"});
  {
    // Dimensions are accepted as single varints or packed in a byte field; here the field comes as
    // a fixed32.
    ProtoWriter w = tensor({}, 1);
    w.Tag(1, 5).Raw("1234");
    cases.push_back({"dims wire type", w, "diruv ONNX: bad tensor dims"});
  }
  {
    // Float data is accepted as single fixed32 values or packed in a byte field; here the field
    // comes as a varint.
    ProtoWriter w = tensor({1}, 1);
    w.Varint(4, 1);
    cases.push_back({"float data wire type", w, "diruv ONNX: bad tensor float data"});
  }
  for (const Case& c : cases) {
    // Field 5 of the graph message is where ParseGraph looks for initializers.
    ProtoWriter graph = Minimal().Graph();
    graph.Message(5, c.tensor);
    EXPECT_EQ(ErrorOf(onnx_test::EncodeModel(graph, 13)), c.error) << c.name;
  }
}

// Initializers and attributes share one rule: the first entry of a name stays and later ones are
// dropped.
TEST(OnnxReader, DuplicatesKeepTheFirst) {
  GraphBuilder b;
  b.Input("x", {1}).Output("y");
  b.Initializer(Floats("w", {1}, {1.0f})).Initializer(Floats("w", {1}, {2.0f}));
  b.Node("Add", {"x", "w"}, {"y"}, {AttrInt("axis", 1), AttrInt("axis", 2)});
  Graph g = Parse(b.Model(13));
  EXPECT_EQ(g.initializers.at("w").data[0], 1.0f);
  // The fallback 0 differs from both written values, so a lost attribute would show as well.
  EXPECT_EQ(g.nodes[0].AttrInt("axis", 0), 1);
}

// Calls ParseAttribute directly, first with fields of the wrong form and then with an attribute
// that mixes the accepted ones.
TEST(OnnxReader, AttributeWireTypes) {
  struct Case {
    ProtoWriter attribute;
    std::string error;
  };
  auto named = [] {
    ProtoWriter w;
    w.Bytes(1, "a");
    return w;
  };
  std::vector<Case> cases;
  cases.push_back({named().Varint(2, 1), "diruv ONNX: bad float attribute"});
  cases.push_back({named().Varint(7, 1), "diruv ONNX: bad floats attribute"});
  cases.push_back({named().Fixed32(8, 1), "diruv ONNX: bad ints attribute"});
  // The wire type is right here, but five bytes do not divide into 4-byte floats.
  cases.push_back({named().Bytes(7, "12345"), "diruv ONNX: malformed packed floats"});
  for (const Case& c : cases) {
    std::string name;
    try {
      ParseAttribute(Bytes(c.attribute.bytes()), &name);
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // Packed and one-by-one values both append.
  ProtoWriter packed_ints;
  // The payload is three bytes, 01 for 1 and ac 02 for 300, so the boundary between the values
  // comes from the varints themselves.
  packed_ints.RawVarint(1).RawVarint(300);
  std::string floats_bytes(8, '\0');
  const float two[2] = {1.5f, -2.0f};
  std::memcpy(floats_bytes.data(), two, 8);
  ProtoWriter a = named();
  // The ints go from a single value to a packed field and the floats the other way round, so
  // appending is checked in both orders.
  a.Varint(8, 7).Bytes(8, packed_ints.bytes()).Bytes(7, floats_bytes).Float(7, 3.0f);
  a.Varint(3, static_cast<uint64_t>(-5)).Bytes(4, "s").Float(2, 0.25f);
  std::string name;
  Attribute attr = ParseAttribute(Bytes(a.bytes()), &name);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(attr.ints, (std::vector<int64_t>{7, 1, 300}));
  EXPECT_EQ(attr.floats, (std::vector<float>{1.5f, -2.0f, 3.0f}));
  EXPECT_EQ(attr.i, -5);
  EXPECT_EQ(attr.s, "s");
  EXPECT_EQ(attr.f, 0.25f);
}

// Only the default domain, written as an empty string or spelled out, sets the opset version.
TEST(OnnxReader, OpsetImports) {
  auto with_imports = [](std::vector<std::pair<std::string, int64_t>> imports) {
    ProtoWriter model;
    for (const auto& [domain, version] : imports) {
      ProtoWriter op;
      op.Bytes(1, domain).Varint(2, static_cast<uint64_t>(version));
      model.Message(8, op);
    }
    // The graph goes last, so the imports are read before it.
    model.Message(7, Minimal().Graph());
    return Parse(model.bytes()).opset_version;
  };
  // Without any import the version stays 0.
  EXPECT_EQ(with_imports({}), 0);
  // Of two default-domain imports the last one counts, unlike initializers and attributes, where
  // the first stays.
  EXPECT_EQ(with_imports({{"", 11}, {"", 13}}), 13);
  EXPECT_EQ(with_imports({{"", 11}, {"com.microsoft", 1}}), 11);
  // The default domain spelled out counts as the default domain.
  EXPECT_EQ(with_imports({{"ai.onnx", 12}}), 12);
}

// w is listed as a graph input and also has a value in the file, so only x is left as an input.
TEST(OnnxReader, InputsThatAreInitializersAreDropped) {
  GraphBuilder b;
  b.Input("x", {1}).Input("w", {1}).Output("y");
  b.Initializer(Floats("w", {1}, {1.0f})).Node("Add", {"x", "w"}, {"y"});
  EXPECT_EQ(Parse(b.Model(13)).inputs, (std::vector<std::string>{"x"}));
}

// The second graph field holds nothing but an output. It has to add to the first graph: "y" stays
// in front and the Relu node is kept, or the model would be rejected as having no node.
TEST(OnnxReader, SecondGraphFieldAppends) {
  ProtoWriter extra;
  extra.Message(12, onnx_test::EncodeValueInfo("x", {}, false));
  std::string model = Minimal().Model(13);
  ProtoWriter tail;
  tail.Message(7, extra);
  EXPECT_EQ(Parse(model + tail.bytes()).outputs, (std::vector<std::string>{"y", "x"}));
}

// The counts are sorted by op type, while the node lines follow the order of the graph. The empty
// third input of the last Conv shows up as the gap in "(b, w, )".
TEST(OnnxReader, Summary) {
  GraphBuilder b;
  b.Input("x", {1, 1, 4, 4}).Output("z");
  b.Initializer(Floats("w", {1, 1, 1, 1}, {1.0f}));
  b.Node("Conv", {"x", "w"}, {"a"}).Node("Relu", {"a"}, {"b"}).Node("Conv", {"b", "w", ""}, {"z"});
  Graph g = Parse(b.Model(13));
  EXPECT_EQ(FusedGraphSummary(g, "m.onnx", false),
            "diruv fused graph m.onnx (3 nodes):\n  Conv: 2\n  Relu: 1\n");
  EXPECT_EQ(FusedGraphSummary(g, "m.onnx", true),
            "diruv fused graph m.onnx (3 nodes):\n  Conv: 2\n  Relu: 1\n"
            "    Conv (x, w) -> a\n    Relu (a) -> b\n    Conv (b, w, ) -> z\n");
}

// The import step: Constant nodes and the attribute forms of older opsets.

TEST(OnnxImport, ConstantsBecomeInitializers) {
  GraphBuilder b;
  b.Input("x", {2}).Output("y");
  b.Constant("c", Floats("", {2}, {1.0f, 2.0f}));
  b.Constant("i", Ints("", DataType::kInt64, {1}, {4}));
  // This tensor has no values, but its encoding still carries dims and type. The stored attribute
  // is therefore not empty, and the node counts as having a value.
  b.Constant("empty", Floats("", {0}, {}));
  b.Node("Add", {"x", "c"}, {"s"}).Node("Concat", {"s", "empty"}, {"t"}, {AttrInt("axis", 0)});
  b.Node("Reshape", {"t", "i"}, {"y"});
  Graph g = Parse(b.Model(11));
  // The Constants are gone and the other three nodes keep their order.
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes[0].op_type, "Add");
  EXPECT_EQ(g.initializers.at("c").data, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(g.initializers.at("i").data, (std::vector<float>{4.0f}));
  EXPECT_EQ(g.initializers.at("empty").shape, (std::vector<int64_t>{0}));
}

// Covers the ways a Constant can fail to yield a tensor, a name collision, and a graph with
// nothing left once its Constants are lifted.
TEST(OnnxImport, ConstantErrorsAndTakenNames) {
  GraphBuilder other;
  other.Input("x", {1}).Output("y");
  // Only the attribute "value" is supported; any other name is reported in the error.
  other.Node("Constant", {}, {"c"}, {AttrFloat("value_float", 1.0f)});
  other.Node("Add", {"x", "c"}, {"y"});
  EXPECT_EQ(ErrorOf(other.Model(11)), "diruv ONNX: unsupported Constant attribute value_float");

  GraphBuilder bad;
  // The type is rejected before the missing data is noticed, with the same message as for an
  // ordinary initializer.
  bad.Input("x", {1}).Output("y").Constant("c", Ints("", DataType::kDouble, {1}, {}));
  bad.Node("Add", {"x", "c"}, {"y"});
  EXPECT_EQ(ErrorOf(bad.Model(11)), "diruv ONNX: unsupported initializer data type 11");

  GraphBuilder empty;
  // Without attributes there is no unsupported name to report, so the missing value tensor is what
  // stops the import.
  empty.Input("x", {1}).Output("y").Node("Constant", {}, {"c"});
  empty.Node("Add", {"x", "c"}, {"y"});
  EXPECT_THAT(ErrorOf(empty.Model(11)), HasSubstr("Constant"));

  // A name an initializer already holds keeps the first tensor.
  GraphBuilder taken;
  taken.Input("x", {1}).Output("y").Initializer(Floats("c", {1}, {5.0f}));
  taken.Constant("c", Floats("", {1}, {6.0f})).Node("Add", {"x", "c"}, {"y"});
  EXPECT_EQ(Parse(taken.Model(11)).initializers.at("c").data[0], 5.0f);

  // The output c does exist, but lifting the Constant leaves no node, and the check for an
  // executable graph runs after that.
  GraphBuilder only_constants;
  only_constants.Output("c").Constant("c", Floats("", {1}, {6.0f}));
  EXPECT_EQ(ErrorOf(only_constants.Model(11)), "diruv ONNX: model has no executable graph");
}

// At opset 9 both old forms apply: Slice is converted below 10 and Clip below 11.
TEST(OnnxImport, OldSliceAndClipAttributes) {
  GraphBuilder b;
  b.Input("x", {4, 4}).Output("y");
  // A value already called like the first choice of a lifted name forces another name.
  b.Initializer(Floats("s__slice_starts", {1}, {0.0f}));
  // 2^62 stands for an end far beyond the dimension. As a power of two it converts to float32
  // without rounding.
  b.Node("Slice", {"x"}, {"s"},
         {AttrInts("starts", {1}), AttrInts("ends", {int64_t{1} << 62}), AttrInts("axes", {1})});
  b.Node("Clip", {"s"}, {"c"}, {AttrFloat("min", 0.0f), AttrFloat("max", 6.0f)});
  b.Node("Clip", {"c"}, {"d"}, {AttrFloat("max", 5.0f)});
  b.Node("Add", {"d", "s__slice_starts"}, {"y"});
  Graph g = Parse(b.Model(9));
  const Node& slice = g.nodes[0];
  // ASSERT ends the test at a wrong size, before the indexing below could run past the inputs.
  ASSERT_EQ(slice.inputs.size(), 4u);
  // Here the lifted name becomes "s__slice_starts_1". The check asks only for a different name, so
  // the numbering scheme may change.
  EXPECT_NE(slice.inputs[1], "s__slice_starts");
  EXPECT_EQ(g.initializers.at(slice.inputs[1]).data, (std::vector<float>{1.0f}));
  EXPECT_EQ(g.initializers.at(slice.inputs[2]).data[0], static_cast<float>(int64_t{1} << 62));
  EXPECT_EQ(g.initializers.at(slice.inputs[3]).data, (std::vector<float>{1.0f}));
  // The lifted attributes must also be gone, or the node would carry its bounds twice.
  EXPECT_TRUE(slice.attributes.empty());
  const Node& clip = g.nodes[1];
  ASSERT_EQ(clip.inputs.size(), 3u);
  EXPECT_EQ(g.initializers.at(clip.inputs[1]).data, (std::vector<float>{0.0f}));
  EXPECT_EQ(g.initializers.at(clip.inputs[2]).data, (std::vector<float>{6.0f}));
  const Node& upper_only = g.nodes[2];
  ASSERT_EQ(upper_only.inputs.size(), 3u);
  // With only an upper bound, the empty name keeps max in the third position; without it, 5 would
  // be taken as the minimum.
  EXPECT_EQ(upper_only.inputs[1], "");
  EXPECT_EQ(g.initializers.at(upper_only.inputs[2]).data, (std::vector<float>{5.0f}));

  // From the opsets that take inputs on, the attribute forms are left as they are.
  Graph newer = Parse(b.Model(11));
  // The same builder is encoded again with opset 11, where Clip no longer counts as old: it keeps
  // its single input.
  EXPECT_EQ(newer.nodes[1].inputs.size(), 1u);
}

}  // namespace
}  // namespace tavix::detail
