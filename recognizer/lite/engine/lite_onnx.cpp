/*
 * Walks the bytes of an ONNX file from the model through its graphs to nodes and initializers.
 * Each message reader takes a Cursor over just its own message and loops to its end, reading a key
 * and then either keeping the field or skipping it by wire type. Delimited moves the parent past a
 * nested message before the child is read, so the two positions never interfere. Results gather in
 * one LiteModel passed down by reference, and malformed bytes abandon the whole decoding with an
 * exception.
 */
#include "recognizer/lite/engine/lite_onnx.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavix::vesk {
namespace {

[[noreturn]] void Throw(const char* what) {
  throw std::runtime_error(std::string("vesk onnx: ") + what);
}

// One message's bytes; nested messages are sub-ranges of the same buffer, and no read ever goes
// past the end of the range it belongs to.
class Cursor {
 public:
  Cursor(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}

  bool AtEnd() const { return p_ >= end_; }

  // Each byte adds seven bits, lowest group first, until one comes without its top bit: AC 02
  // gives 0x2C + (2 << 7) = 300. The tenth byte is shifted by 63, so only its lowest bit lands in
  // the value.
  uint64_t Varint() {
    uint64_t value = 0;
    // Ten bytes carry 64 bits; a longer run is no varint of this format.
    for (int shift = 0; shift < 70; shift += 7) {
      if (p_ >= end_) Throw("truncated varint");
      const uint8_t b = *p_++;
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return value;
    }
    Throw("truncated varint");
  }

  Cursor Delimited() {
    const uint64_t length = Varint();
    // The length is compared with the bytes left before any pointer moves. With a length near
    // 2^64, p_ + length would leave the buffer and a check made afterwards could be fooled.
    if (length > static_cast<uint64_t>(end_ - p_)) Throw("truncated field");
    Cursor inner(p_, p_ + length);
    p_ += length;
    return inner;
  }

  const uint8_t* Fixed(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) Throw("truncated field");
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }

  // A field that is not kept must still be measured to find the next key. The group types 3 and 4
  // are refused here just like the undefined 6 and 7.
  void Skip(uint32_t wire_type) {
    switch (wire_type) {
      case 0:
        Varint();
        return;
      case 1:
        Fixed(8);
        return;
      case 2:
        Delimited();
        return;
      case 5:
        Fixed(4);
        return;
      default:
        Throw("bad wire type");
    }
  }

  std::string String() {
    const Cursor inner = Delimited();
    return std::string(reinterpret_cast<const char*>(inner.p_), inner.end_ - inner.p_);
  }

  // Reads the key of the next field.
  void Key(uint32_t& field, uint32_t& wire_type) {
    // The low three bits are the wire type and the rest is the field number: 0x3A is 58, so field
    // 7 with wire type 2.
    const uint64_t key = Varint();
    field = static_cast<uint32_t>(key >> 3);
    wire_type = static_cast<uint32_t>(key & 7);
  }

  size_t size() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* data() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The value can start at any offset of the file, so it is copied out instead of read through a
// possibly misaligned float pointer. The bytes are taken in host order, which relies on a
// little-endian machine.
float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

int64_t LoadInt64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A repeated integer field, packed (wire type 2) or one value at a time.
void AppendInts(Cursor& in, uint32_t wire_type, std::vector<int64_t>& out) {
  if (wire_type == 2) {
    Cursor packed = in.Delimited();
    while (!packed.AtEnd()) out.push_back(static_cast<int64_t>(packed.Varint()));
  } else {
    out.push_back(static_cast<int64_t>(in.Varint()));
  }
}

LiteOnnxTensor ReadTensor(Cursor in, std::string* name) {
  LiteOnnxTensor t;
  // Kept aside until the loop ends: the bytes mean nothing without data_type, and fields may
  // arrive in any order.
  std::string raw;
  while (!in.AtEnd()) {
    uint32_t field, wire_type;
    in.Key(field, wire_type);
    if (field == 1) {
      AppendInts(in, wire_type, t.dims);
    } else if (field == 2) {
      t.data_type = static_cast<int32_t>(in.Varint());
    } else if (field == 4 && wire_type == 2) {
      const Cursor packed = in.Delimited();
      // An incomplete last group is dropped, so 11 bytes give 2 floats.
      const size_t n = packed.size() / 4;
      for (size_t k = 0; k < n; ++k) t.float_data.push_back(LoadFloat(packed.data() + 4 * k));
    } else if (field == 7 && wire_type == 2) {
      Cursor packed = in.Delimited();
      while (!packed.AtEnd()) t.int64_data.push_back(static_cast<int64_t>(packed.Varint()));
    } else if (field == 8) {
      *name = in.String();
    } else if (field == 9) {
      raw = in.String();
    } else {
      in.Skip(wire_type);
    }
  }
  // For FLOAT and INT64, raw data replaces what the typed fields gave, because the resize and the
  // loop overwrite every element. The division drops a partial last element: 13 bytes give 3
  // floats.
  if (!raw.empty()) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    if (t.data_type == 1) {
      t.float_data.resize(raw.size() / 4);
      for (size_t k = 0; k < t.float_data.size(); ++k) t.float_data[k] = LoadFloat(bytes + 4 * k);
    } else if (t.data_type == 7) {
      t.int64_data.resize(raw.size() / 8);
      for (size_t k = 0; k < t.int64_data.size(); ++k) t.int64_data[k] = LoadInt64(bytes + 8 * k);
    } else if (t.data_type == 9) {
      for (uint8_t b : raw) t.int64_data.push_back(b != 0 ? 1 : 0);
    }
  }
  return t;
}

// The kind of the attribute is not recorded. A value lands in the member of its field and the
// others keep their defaults, so the caller must know which member to read.
void ReadAttribute(Cursor in, LiteNode& node) {
  std::string name;
  LiteAttribute a;
  while (!in.AtEnd()) {
    uint32_t field, wire_type;
    in.Key(field, wire_type);
    if (field == 1) {
      name = in.String();
    } else if (field == 2 && wire_type == 5) {
      a.f = LoadFloat(in.Fixed(4));
    } else if (field == 3) {
      a.i = static_cast<int64_t>(in.Varint());
    } else if (field == 5) {
      std::string ignored;
      a.t = ReadTensor(in.Delimited(), &ignored);
      a.has_t = true;
    } else if (field == 8) {
      AppendInts(in, wire_type, a.ints);
    } else {
      in.Skip(wire_type);
    }
  }
  node.attributes[name] = std::move(a);
}

void ReadNode(Cursor in, LiteModel& model) {
  LiteNode node;
  while (!in.AtEnd()) {
    uint32_t field, wire_type;
    in.Key(field, wire_type);
    if (field == 1) {
      node.inputs.push_back(in.String());
    } else if (field == 2) {
      node.outputs.push_back(in.String());
    } else if (field == 4) {
      node.op_type = in.String();
    } else if (field == 5) {
      ReadAttribute(in.Delimited(), node);
    } else {
      in.Skip(wire_type);
    }
  }
  model.nodes.push_back(std::move(node));
}

void ReadGraph(Cursor in, LiteModel& model) {
  while (!in.AtEnd()) {
    uint32_t field, wire_type;
    in.Key(field, wire_type);
    if (field == 1) {
      ReadNode(in.Delimited(), model);
    } else if (field == 5) {
      std::string name;
      LiteOnnxTensor t = ReadTensor(in.Delimited(), &name);
      // A later initializer of the same name replaces the earlier one.
      model.initializers[name] = std::move(t);
    } else {
      in.Skip(wire_type);
    }
  }
}

}  // namespace

LiteModel DecodeLiteModel(const std::string& bytes) {
  LiteModel model;
  // The cursors point into bytes, which must live until decoding ends. What the model keeps is
  // copied out, so it does not depend on the buffer afterwards.
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  Cursor in(begin, begin + bytes.size());
  while (!in.AtEnd()) {
    uint32_t field, wire_type;
    in.Key(field, wire_type);
    if (field == 7) {
      ReadGraph(in.Delimited(), model);
    } else {
      in.Skip(wire_type);
    }
  }
  return model;
}

LiteModel ReadLiteModel(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("vesk onnx: cannot open " + path);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("vesk onnx: cannot open " + path);
  return DecodeLiteModel(bytes);
}

}  // namespace tavix::vesk
