/*
 * Writes and reads the message header: big-endian fixed fields, then the TLV extensions, whose
 * total length closes the fixed part. ParseHeader makes all its checks before it fills a Header.
 * Both directions leave the exact bytes in raw_.
 */
#include "core/wire/header.h"

#include <fmt/format.h>

#include "core/base/codec.h"

namespace norvalet::wire {

Result<Bytes> Header::Encode() {
  auto ext_len = ExtLength(Ext);
  if (!ext_len) {
    if (ext_len.error().fault == ExtSizeError::kValueTooLong) {
      return Fail(Error(fmt::format("wire: TLV 0x{:02x} 超长", ext_len.error().type)));
    }
    return Fail(kErrExtTooLong);
  }
  if (Flags > kMaxFlags) return Fail(kErrFlagsReserved);

  ByteWriter w(kHeaderFixedSize + *ext_len);
  w.U8(Version).U8(Suite).U8(Class).U8(Flags);
  w.Raw(ConversationID).Raw(MessageID).Raw(SenderUserID).Raw(SenderDeviceID);
  w.I64(SentAtMillis).Raw(SenderEphPub).U16(*ext_len);
  WriteExt(w, Ext);
  // Kept before Take hands the writer's bytes to the caller.
  raw_ = w.bytes();
  return w.Take();
}

Result<Header> ParseHeader(ByteView b) {
  if (b.size() < kHeaderFixedSize) return Fail(kErrHeaderShort);
  if (b[0] != 1) return Fail(Annotate(kErrHeaderVersion, fmt::format("0x{:02x}", b[0])));
  if (b[3] > kMaxFlags) return Fail(kErrFlagsReserved);
  if (b[2] != kClassNormal && b[2] != kClassTransient) {
    return Fail(Annotate(kErrUnknownClass, fmt::format("{}", b[2])));
  }
  // The fields before the length take 4 + 4 * 16 + 8 + 32 = 108 bytes.
  const size_t declared = GetU16BE(b.data() + 108);
  const size_t actual = b.size() - kHeaderFixedSize;
  if (declared != actual) {
    return Fail(Annotate(kErrExtLenMismatch, fmt::format("声明 {}，实际 {}", declared, actual)));
  }
  auto ext = ReadExt(b.subspan(kHeaderFixedSize));
  if (!ext) return Fail(kErrExtCorrupt);

  Header h;
  // The size check above covers all 108 bytes read here, so no read comes up short and the
  // dereferences hold.
  ByteReader r(b);
  h.Version = *r.U8();
  h.Suite = *r.U8();
  h.Class = *r.U8();
  h.Flags = *r.U8();
  r.Fixed(h.ConversationID);
  r.Fixed(h.MessageID);
  r.Fixed(h.SenderUserID);
  r.Fixed(h.SenderDeviceID);
  h.SentAtMillis = *r.I64();
  r.Fixed(h.SenderEphPub);
  h.Ext = std::move(*ext);
  h.raw_ = ToBytes(b);
  return h;
}

}  // namespace norvalet::wire
