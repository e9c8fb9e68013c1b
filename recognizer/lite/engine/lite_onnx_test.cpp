/*
 * Checks the ONNX reader on models assembled byte by byte with a protocol-buffer writer, so that
 * encodings a normal exporter would not produce can be tried too. The tests go from whole models
 * to tensor encodings, attributes and repeated messages, then to malformed bytes and real files.
 * Tables of cases run through one loop each and print the case's label on a mismatch. Helpers wrap
 * a graph in a model, lay out raw floats and turn an exception into its text.
 */
#include "recognizer/lite/engine/lite_onnx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

using onnx_test::DataType;
using onnx_test::ProtoWriter;

// A model of one graph with the given graph fields.
std::string ModelWithGraph(const ProtoWriter& graph) {
  // Field 1 comes before the graph, so each model built here also makes the decoder skip a varint
  // field at the top level.
  return ProtoWriter().Varint(1, 8).Message(7, graph).bytes();
}

// Gives the floats as they lie in memory, four bytes each; extra_bytes adds filler to leave an
// incomplete last element.
std::string RawFloats(std::initializer_list<float> values, size_t extra_bytes = 0) {
  std::string raw;
  for (float f : values) raw.append(reinterpret_cast<const char*>(&f), 4);
  raw.append(extra_bytes, '\x7f');
  return raw;
}

std::string OnnxErrorOf(const std::string& bytes) {
  try {
    DecodeLiteModel(bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Bytes that decode without an error give an empty text, which shows up as a mismatch wherever a
  // message is expected.
  return "";
}

TEST(LiteOnnxTest, EmptyAndGraphless) {
  EXPECT_TRUE(DecodeLiteModel("").nodes.empty());
  // Fields 1 and 2 are skipped, one by its varint and one by its length, and with no field 7
  // nothing is added to the model.
  const LiteModel graphless = DecodeLiteModel(ProtoWriter().Varint(1, 8).Bytes(2, "x").bytes());
  EXPECT_TRUE(graphless.nodes.empty());
  EXPECT_TRUE(graphless.initializers.empty());
}

TEST(LiteOnnxTest, GraphBuilderModelRoundTrip) {
  // The weights have 2 * 1 * 3 * 3 = 18 values, matching their dims. The empty third input of the
  // Conv must survive, since inputs are told apart by position.
  onnx_test::GraphBuilder g;
  g.Input("x", {1, 1, 4, 4})
      .Output("y")
      .Initializer(onnx_test::FloatTensor("w", {2, 1, 3, 3}, std::vector<float>(18, 0.5f)))
      .Initializer(onnx_test::IntTensor("shape", DataType::kInt64, {2}, {-1, 7}))
      .Node("Conv", {"x", "w", ""}, {"y"},
            {onnx_test::AttrInts("pads", {1, 1, 1, 1}), onnx_test::AttrInt("group", 1),
             onnx_test::AttrFloat("alpha", 0.25f)},
            "conv_0");
  const LiteModel m = DecodeLiteModel(g.Model(13));
  ASSERT_EQ(m.nodes.size(), 1u);
  const LiteNode& n = m.nodes[0];
  EXPECT_EQ(n.op_type, "Conv");
  EXPECT_EQ(n.inputs, (std::vector<std::string>{"x", "w", ""}));
  EXPECT_EQ(n.outputs, (std::vector<std::string>{"y"}));
  EXPECT_EQ(n.attributes.at("pads").ints, (std::vector<int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(n.attributes.at("group").i, 1);
  EXPECT_EQ(n.attributes.at("alpha").f, 0.25f);
  const LiteOnnxTensor& w = m.initializers.at("w");
  EXPECT_EQ(w.dims, (std::vector<int64_t>{2, 1, 3, 3}));
  EXPECT_EQ(w.data_type, 1);
  EXPECT_EQ(w.float_data, std::vector<float>(18, 0.5f));
  // Negative values have to come back with their sign, as the -1 of a shape does.
  EXPECT_EQ(m.initializers.at("shape").int64_data, (std::vector<int64_t>{-1, 7}));
}

// Each case is one tensor named "t" with the floats and integers expected from it. Both lists are
// compared in each case, so a value that ends up in the wrong list is caught as well.
TEST(LiteOnnxTest, TensorEncodings) {
  struct Case {
    const char* what;
    ProtoWriter tensor;
    std::vector<float> floats;
    std::vector<int64_t> ints;
  };
  ProtoWriter unpacked_floats;
  // Wire type 5 on field 4, one value per key: the reader takes this field only when packed and
  // skips it otherwise.
  unpacked_floats.Varint(2, 1).Float(4, 1.0f).Float(4, 2.0f).Bytes(8, "t");
  ProtoWriter packed_ints;
  {
    ProtoWriter run;
    // As an unsigned 64-bit number -2 takes ten varint bytes, the longest run the reader accepts,
    // and the cast back to int64_t restores the sign. 300 covers a value of two bytes.
    run.RawVarint(3).RawVarint(300).RawVarint(static_cast<uint64_t>(-2));
    packed_ints.Varint(2, 7).Bytes(7, run.bytes()).Bytes(8, "t");
  }
  ProtoWriter unpacked_ints;
  unpacked_ints.Varint(2, 7).Varint(7, 5).Bytes(8, "t");
  ProtoWriter raw_replaces;
  // Both typed and raw data are present: 9 is read first and 4 must take its place rather than
  // follow it.
  raw_replaces.Varint(2, 1).Bytes(4, RawFloats({9.0f})).Bytes(9, RawFloats({4.0f})).Bytes(8, "t");
  // Byte strings that contain zeros are given with an explicit length, because a plain literal
  // would end at the first zero. The partial elements work out as 13 / 4 = 3 floats, 11 / 4 = 2
  // floats and 9 / 8 = 1 integer.
  const Case cases[] = {
      {"raw 12 bytes",
       ProtoWriter().Varint(2, 1).Bytes(9, RawFloats({1, 2, 3})).Bytes(8, "t"),
       {1, 2, 3},
       {}},
      {"raw 13 bytes",
       ProtoWriter().Varint(2, 1).Bytes(9, RawFloats({1, 2, 3}, 1)).Bytes(8, "t"),
       {1, 2, 3},
       {}},
      {"packed float_data with a partial group",
       ProtoWriter().Varint(2, 1).Bytes(4, RawFloats({5, 6}, 3)).Bytes(8, "t"),
       {5, 6},
       {}},
      {"unpacked float_data is not kept", unpacked_floats, {}, {}},
      {"BOOL raw",
       ProtoWriter().Varint(2, 9).Bytes(9, std::string("\x00\x02", 2)).Bytes(8, "t"),
       {},
       {0, 1}},
      {"packed int64_data", packed_ints, {}, {3, 300, -2}},
      {"unpacked int64_data is not kept", unpacked_ints, {}, {}},
      {"raw INT64",
       ProtoWriter().Varint(2, 7).Bytes(9, std::string("\x05\0\0\0\0\0\0\0\x01", 9)).Bytes(8, "t"),
       {},
       {5}},
      {"raw of another type is dropped",
       ProtoWriter().Varint(2, 6).Bytes(9, std::string("\x05\0\0\0", 4)).Bytes(8, "t"),
       {},
       {}},
      {"raw replaces float_data", raw_replaces, {4.0f}, {}},
  };
  for (const Case& c : cases) {
    const LiteModel m = DecodeLiteModel(ModelWithGraph(ProtoWriter().Message(5, c.tensor)));
    // Stops the test when the name is absent, before at() would throw without saying which case
    // failed.
    ASSERT_EQ(m.initializers.count("t"), 1u) << c.what;
    EXPECT_EQ(m.initializers.at("t").float_data, c.floats) << c.what;
    EXPECT_EQ(m.initializers.at("t").int64_data, c.ints) << c.what;
  }
}

TEST(LiteOnnxTest, AttributesAndNodes) {
  ProtoWriter packed;
  packed.RawVarint(1).RawVarint(2);
  ProtoWriter attr_ints;
  // The same field arrives packed as {1, 2}, then as the single value 3, then packed as {4}. All
  // of it must end up in one list in the order of the bytes.
  attr_ints.Bytes(1, "ints")
      .Bytes(8, packed.bytes())
      .Varint(8, 3)
      .Bytes(8, ProtoWriter().RawVarint(4).bytes());
  ProtoWriter attr_f_varint;
  // Field 2 is kept only with wire type 5, so this varint 7 must be passed over without disturbing
  // field 3, which sets i to 9.
  attr_f_varint.Bytes(1, "f").Varint(2, 7).Varint(3, 9);
  ProtoWriter attr_t;
  attr_t.Bytes(1, "value")
      .Message(5, ProtoWriter().Varint(1, 2).Varint(2, 1).Bytes(9, RawFloats({1, 2})));
  ProtoWriter node;
  // Fields 3, 7 and 20 lie between kept ones; skipping them by a wrong length would garble the
  // fields that follow.
  node.Bytes(1, "a")
      .Bytes(1, "")
      .Bytes(2, "b")
      .Bytes(3, "named")
      .Bytes(4, "Add")
      .Message(5, attr_ints)
      .Message(5, attr_f_varint)
      .Message(5, attr_t)
      .Bytes(7, "doc")
      .Bytes(20, "domain");
  // Wire type 3 on a field the node keeps is read as a length-delimited string.
  node.Tag(1, 3).RawVarint(1).Raw("c");
  ProtoWriter graph;
  graph.Bytes(2, "graph name").Message(1, node).Message(1, ProtoWriter().Bytes(4, "Relu"));
  const LiteModel m = DecodeLiteModel(ModelWithGraph(graph));
  ASSERT_EQ(m.nodes.size(), 2u);
  const LiteNode& n = m.nodes[0];
  EXPECT_EQ(n.op_type, "Add");
  EXPECT_EQ(n.inputs, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(n.outputs, (std::vector<std::string>{"b"}));
  EXPECT_EQ(n.attributes.at("ints").ints, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(n.attributes.at("f").f, 0.0f);  // a float written as a varint is skipped
  EXPECT_EQ(n.attributes.at("f").i, 9);
  EXPECT_FALSE(n.attributes.at("f").has_t);
  // The tensor inside the attribute has no name of its own and is still found under the
  // attribute's name.
  EXPECT_TRUE(n.attributes.at("value").has_t);
  EXPECT_EQ(n.attributes.at("value").t.float_data, (std::vector<float>{1, 2}));
  EXPECT_EQ(m.nodes[1].op_type, "Relu");
}

// Two graphs in one model feed the same result: the nodes line up as A, B, while the second "w"
// overwrites the first.
TEST(LiteOnnxTest, RepeatedGraphsAndLaterInitializerWins) {
  auto tensor = [](float v) {
    return ProtoWriter().Varint(2, 1).Bytes(9, RawFloats({v})).Bytes(8, "w");
  };
  const std::string bytes =
      ProtoWriter()
          .Message(7, ProtoWriter().Message(1, ProtoWriter().Bytes(4, "A")).Message(5, tensor(1)))
          .Message(7, ProtoWriter().Message(1, ProtoWriter().Bytes(4, "B")).Message(5, tensor(2)))
          .bytes();
  const LiteModel m = DecodeLiteModel(bytes);
  ASSERT_EQ(m.nodes.size(), 2u);
  EXPECT_EQ(m.nodes[1].op_type, "B");
  EXPECT_EQ(m.initializers.at("w").float_data, (std::vector<float>{2}));
}

TEST(LiteOnnxTest, WireErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // Ten bytes that all ask for another one use up the loop, so the error comes from the length
  // limit and not from the end of the data; an eleventh byte is there to prove it.
  const std::string long_varint =
      ProtoWriter().Tag(1, 0).Raw(std::string(10, '\xff')).Raw("\x01").bytes();
  // The texts are compared in full, and they are the same at any nesting depth because the readers
  // let the exception pass through.
  const Case cases[] = {
      {"varint at the end", "\x08\x80", "vesk onnx: truncated varint"},
      {"key cut short", "\x80", "vesk onnx: truncated varint"},
      {"varint of eleven bytes", long_varint, "vesk onnx: truncated varint"},
      {"length past the end", ProtoWriter().Tag(7, 2).RawVarint(5).Raw("ab").bytes(),
       "vesk onnx: truncated field"},
      {"huge length", ProtoWriter().Tag(7, 2).RawVarint(~0ull).bytes(),
       "vesk onnx: truncated field"},
      {"fixed64 past the end", ProtoWriter().Tag(3, 1).Raw("1234567").bytes(),
       "vesk onnx: truncated field"},
      {"fixed32 past the end", ProtoWriter().Tag(3, 5).Raw("123").bytes(),
       "vesk onnx: truncated field"},
      // A nested message may not borrow bytes of its parent.
      {"fixed32 past its message", ModelWithGraph(ProtoWriter().Tag(9, 5).Raw("12")) + "34",
       "vesk onnx: truncated field"},
      {"wire type 3 skipped", ProtoWriter().Tag(3, 3).bytes(), "vesk onnx: bad wire type"},
      {"wire type 4 skipped", ModelWithGraph(ProtoWriter().Tag(3, 4)), "vesk onnx: bad wire type"},
      {"wire type 7 in a node", ModelWithGraph(ProtoWriter().Message(1, ProtoWriter().Tag(9, 7))),
       "vesk onnx: bad wire type"},
  };
  for (const Case& c : cases) EXPECT_EQ(OnnxErrorOf(c.bytes), c.error) << c.what;
}

TEST(LiteOnnxTest, ReadsFilesAndNamesTheUnopenable) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lite_onnx_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "m.onnx").string();
  // The stream is a temporary that is destroyed, and so flushed and closed, at the end of this
  // statement, before the file is read. The "\r\n" in the operator name would reveal a text-mode
  // conversion on either side.
  std::ofstream(path, std::ios::binary)
      << ModelWithGraph(ProtoWriter().Message(1, ProtoWriter().Bytes(4, "Conv\r\n")));
  EXPECT_EQ(ReadLiteModel(path).nodes.at(0).op_type, "Conv\r\n");
  try {
    ReadLiteModel((dir / "missing.onnx").string());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "vesk onnx: cannot open " + (dir / "missing.onnx").string());
  }
  // For a directory only the exception type is checked, not its text.
  EXPECT_THROW(ReadLiteModel(dir.string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavix::vesk
