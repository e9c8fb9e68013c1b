/*
 * Converts payloads and attachment descriptors to JSON bytes and back. Writing fills an ordered
 * object key by key and passes it to Dump, which turns the library's exceptions into errors.
 * Reading parses the bytes into a map-based value and descends through the Decode overloads, where
 * an ObjectReader per object tracks the path and the first error. Encoder and decoder list their
 * fields separately except for the shared blob fields, so a new field needs a line in both: the
 * reader ignores keys it does not know. The remaining functions classify a payload by its kind.
 */
#include "core/payload/payload.h"

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <utility>

#include "core/base/text.h"
#include "core/payload/json.h"

namespace norvalet::payload {
namespace {

// --- writing --------------------------------------------------------------------------------

// An ordered object is a vector of pairs with a const key, so each regrowth copies every member
// deeply; room for all keys up front keeps a body with nine descriptors from being copied over.
Json NewObject(size_t keys) {
  Json o = Json::object();
  // Reaches the vector beneath the object. The number is only a capacity, so a further key would
  // still be stored, at the cost of a regrowth.
  o.get_ref<Json::object_t&>().reserve(keys);
  return o;
}

// Leaving out the key loses nothing, because the reader keeps a field as it was when its key is
// missing.
void PutText(Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
void PutInt(Json& o, const char* key, int64_t v) {
  if (v != 0) o[key] = v;
}
// Tests for presence, not for the value, so a stored 0 or false is written and stays distinct from
// an absent field. PutInt above cannot make that distinction.
template <class T>
void PutOptional(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}
void PutTexts(Json& o, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) o[key] = v;
}

// The fields of a sealed blob under their names, in their order: a thumbnail and an attachment
// both begin with them. f(name, field) sees each.
template <class Blob, class F>
void SealedBlobFields(Blob& b, F&& f) {
  // Blob is deduced as const when writing and as mutable when reading, so this one list serves
  // both directions and keeps their names in step.
  f("blobId", b.blob_id);
  f("key", b.key);
  f("noncePrefix", b.nonce_prefix);
  f("sha256", b.sha256);
  f("size", b.size);
  f("chunkSize", b.chunk_size);
  f("chunks", b.chunks);
}

template <class Blob>
void PutBlob(Json& o, const Blob& b) {
  // These fields are written even when empty or zero, unlike those that go through PutText or
  // PutInt.
  SealedBlobFields(b, [&o](const char* name, const auto& field) { o[name] = field; });
}

Json ToJson(const Thumb& t) {
  Json o = Json::object();
  PutBlob(o, t);
  PutOptional(o, "w", t.w);
  PutOptional(o, "h", t.h);
  return o;
}

Json ToJson(const Quote& q) {
  Json o = Json::object();
  // All three keys are written even when their text is empty.
  o["mid"] = q.mid;
  o["senderUid"] = q.sender_uid;
  o["preview"] = q.preview;
  return o;
}

Json ToJson(const CallCandidate& c) {
  Json o = Json::object();
  o["c"] = c.c;
  PutOptional(o, "mid", c.mid);
  o["idx"] = c.idx;
  return o;
}

// An empty list leaves out its key instead of writing []. The ToJson overload for the element type
// does the conversion.
template <class T>
void PutObjects(Json& o, const char* key, const std::vector<T>& v) {
  if (v.empty()) return;
  Json list = Json::array();
  for (const T& item : v) list.push_back(ToJson(item));
  // Moved, because copying the list would copy every descriptor in it deeply.
  o[key] = std::move(list);
}

// Serialising fails only on text that is not UTF-8; the library reports that by throwing.
Result<Bytes> Dump(const Json& o, const ErrorKind& kind) {
  try {
    return ToBytes(o.dump());
  } catch (const Json::exception& e) {
    Error cause(e.what());
    return Fail(Error::Make(fmt::format("{}: {}", kind.text, cause.Text()), &kind, {cause}));
  }
}

// --- reading --------------------------------------------------------------------------------
// Outside input is parsed into the map-based nlohmann::json: the ordered form keeps members in a
// vector whose growth copies them recursively, which a deeply nested value turns into a stack
// overflow. The decoders below take either form, for records of other components that nest a
// descriptor.

using InJson = nlohmann::json;

template <class J>
std::string Describe(const J& v) {
  // Only numbers are quoted with their value. Other values are named by type, so the text of a
  // string does not end up in an error message.
  if (v.is_number()) return fmt::format("number {}", v.dump());
  return v.type_name();
}

template <class J>
Error WrongType(const std::string& where, std::string_view want, const J& got) {
  // An empty path means the outermost value, which has no field name to report. In the other case
  // Quote is written with its namespace because the bare name is a struct here.
  if (where.empty()) return Error(fmt::format("expected {}, found {}", want, Describe(got)));
  return Error(
      fmt::format("field {}: expected {}, found {}", norvalet::Quote(where), want, Describe(got)));
}

template <class Int>
constexpr std::string_view IntName() {
  if constexpr (std::is_same_v<Int, uint32_t>) {
    return "an integer from 0 to 4294967295";
  } else {
    // A third integer type stops the build here until it has a description of its own.
    static_assert(std::is_same_v<Int, int64_t>);
    return "a signed 64-bit integer";
  }
}

template <class J, class Int>
Status ReadInt(const J& v, const std::string& where, Int& out) {
  // The parser keeps non-negative integers as unsigned and negative ones as signed; anything
  // with a fraction, an exponent or past 64 bits arrives as a float and is refused.
  bool fits = false;
  // This test must come first, because is_number_integer is true for unsigned values too. Read as
  // signed, 9223372036854775808 would turn negative instead of being refused.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.template get<uint64_t>();
    // in_range compares the true values before any narrowing: 4294967296 does not fit uint32_t and
    // is refused, where a bare cast would give 0.
    fits = std::in_range<Int>(u);
    if (fits) out = static_cast<Int>(u);
  } else if (v.is_number_integer()) {
    const int64_t s = v.template get<int64_t>();
    // A negative number for a uint32_t field ends here: -1 is out of range, so the field keeps its
    // old value and the caller gets the error.
    fits = std::in_range<Int>(s);
    if (fits) out = static_cast<Int>(s);
  }
  if (!fits) return Fail(WrongType(where, IntName<Int>(), v));
  return Ok();
}

template <class J>
Status Decode(const J& v, const std::string& where, std::string& out) {
  if (!v.is_string()) return Fail(WrongType(where, "a string", v));
  out = v.template get_ref<const std::string&>();
  return Ok();
}
template <class J>
Status Decode(const J& v, const std::string& where, bool& out) {
  if (!v.is_boolean()) return Fail(WrongType(where, "a boolean", v));
  out = v.template get<bool>();
  return Ok();
}
template <class J>
Status Decode(const J& v, const std::string& where, int64_t& out) {
  return ReadInt(v, where, out);
}
template <class J>
Status Decode(const J& v, const std::string& where, uint32_t& out) {
  return ReadInt(v, where, out);
}
// Declared ahead because the list overload and ObjectReader call Decode for these types, while the
// definitions further down need ObjectReader themselves.
template <class J>
Status Decode(const J& v, const std::string& where, Thumb& out);
template <class J>
Status Decode(const J& v, const std::string& where, Attachment& out);
template <class J>
Status Decode(const J& v, const std::string& where, Quote& out);
template <class J>
Status Decode(const J& v, const std::string& where, CallCandidate& out);

template <class J, class T>
Status Decode(const J& v, const std::string& where, std::vector<T>& out) {
  if (!v.is_array()) return Fail(WrongType(where, "an array", v));
  // Collected on the side, so out changes only when all elements have been read.
  std::vector<T> items;
  items.reserve(v.size());
  size_t i = 0;
  for (const J& element : v) {
    T item{};
    // The index becomes part of the path, so a bad size in the second attachment's thumbnail is
    // reported as att[1].thumb.size. A null element is not skipped as a null member is; it fails
    // as the wrong type.
    RETURN_IF_ERROR(Decode(element, fmt::format("{}[{}]", where, i++), item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return Ok();
}

// Reads the members of one object by key. The first failure sticks and later reads do nothing,
// so a decoder lists its fields once and asks for the outcome at the end.
template <class J>
class ObjectReader {
 public:
  ObjectReader(const J& obj, std::string path) : obj_(obj), path_(std::move(path)) {
    // A value that is no object counts as the first failure, so the reads that follow do nothing
    // and Done returns this error.
    if (!obj_.is_object()) err_ = WrongType(path_, "an object", obj_);
  }

  // A missing key and a null value both leave the field as it is: empty, zero or absent.
  template <class T>
  void Read(const char* key, T& out) {
    if (const J* v = Find(key)) Keep(Decode(*v, Where(key), out));
  }
  template <class T>
  void Read(const char* key, std::optional<T>& out) {
    if (const J* v = Find(key)) {
      // Decoded into a local value first, so a failed read leaves the optional as it was, not
      // holding a half-filled object.
      T value{};
      Status st = Decode(*v, Where(key), value);
      if (st) out = std::move(value);
      Keep(std::move(st));
    }
  }

  Status Done() const {
    if (err_) return Fail(*err_);
    return Ok();
  }

 private:
  const J* Find(const char* key) const {
    // This is what makes the first error stick: after it no key is found, so Keep is not reached
    // again and cannot replace it.
    if (err_) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string Where(const char* key) const {
    // At the top level the key stands alone; further down it is joined to the path of its parent
    // with a dot.
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
  }
  void Keep(Status st) {
    if (!st) err_ = st.error();
  }

  // Held by reference, so the value must outlive the reader.
  const J& obj_;
  std::string path_;
  std::optional<Error> err_;
};

template <class J>
Status Decode(const J& v, const std::string& where, Thumb& out) {
  ObjectReader<J> r(v, where);
  // Goes through the same list as the writer. The generic lambda lets overload resolution pick the
  // decoder from each field's type.
  SealedBlobFields(out, [&r](const char* name, auto& field) { r.Read(name, field); });
  r.Read("w", out.w);
  r.Read("h", out.h);
  return r.Done();
}

template <class J>
Status Decode(const J& v, const std::string& where, Attachment& out) {
  ObjectReader<J> r(v, where);
  SealedBlobFields(out, [&r](const char* name, auto& field) { r.Read(name, field); });
  r.Read("mime", out.mime);
  r.Read("name", out.name);
  r.Read("w", out.w);
  r.Read("h", out.h);
  r.Read("durMs", out.dur_ms);
  r.Read("waveform", out.waveform);
  r.Read("thumb", out.thumb);
  return r.Done();
}

template <class J>
Status Decode(const J& v, const std::string& where, Quote& out) {
  ObjectReader<J> r(v, where);
  r.Read("mid", out.mid);
  r.Read("senderUid", out.sender_uid);
  r.Read("preview", out.preview);
  return r.Done();
}

template <class J>
Status Decode(const J& v, const std::string& where, CallCandidate& out) {
  ObjectReader<J> r(v, where);
  r.Read("c", out.c);
  r.Read("mid", out.mid);
  r.Read("idx", out.idx);
  return r.Done();
}

// Takes only the map-based form, as a payload is read from outside bytes and not nested in other
// records. The order of the reads does not affect a good document; it decides which error is
// reported when several fields are bad.
Status Decode(const InJson& v, Payload& out) {
  ObjectReader<InJson> r(v, std::string());
  // A missing kind passes here, because absent keys are no error for the reader. Parse checks for
  // it afterwards.
  r.Read("t", out.t);
  r.Read("v", out.v);
  r.Read("avatar", out.avatar);
  r.Read("cover", out.cover);
  r.Read("avatarCleared", out.avatar_cleared);
  r.Read("coverCleared", out.cover_cleared);
  r.Read("changedAt", out.changed_at);
  r.Read("b", out.b);
  r.Read("quote", out.quote);
  r.Read("mentions", out.mentions);
  r.Read("att", out.att);
  r.Read("target", out.target);
  r.Read("upTo", out.up_to);
  r.Read("name", out.name);
  r.Read("epochId", out.epoch_id);
  r.Read("mek", out.mek);
  r.Read("active", out.active);
  r.Read("seq", out.seq);
  r.Read("viewedBlobs", out.viewed_blobs);
  r.Read("requestViewed", out.request_viewed);
  r.Read("callId", out.call_id);
  r.Read("sdp", out.sdp);
  r.Read("cands", out.cands);
  r.Read("sdpType", out.sdp_type);
  r.Read("expiresAt", out.expires_at);
  r.Read("reason", out.reason);
  r.Read("toDevice", out.to_device);
  r.Read("outcome", out.outcome);
  r.Read("durationSec", out.duration_sec);
  return r.Done();
}

Error ParseError(const Error& cause) {
  return Error::Make(fmt::format("{}: {}", kErrParse.text, cause.Text()), &kErrParse, {cause});
}

// The whole document, strictly: no trailing bytes, no comments, well-formed UTF-8.
Result<InJson> ParseDocument(ByteView json) {
  try {
    return InJson::parse(json.begin(), json.end());
  } catch (const InJson::exception& e) {
    return Fail(ParseError(Error(e.what())));
  }
}

template <class J>
Result<Attachment> DecodeAttachment(const J& value) {
  Attachment out;
  // The empty path marks the descriptor as the outermost value, so messages name its keys without
  // a prefix.
  RETURN_IF_ERROR(Decode(value, std::string(), out));
  return out;
}

}  // namespace

Json ToJson(const Attachment& a) {
  // Seven blob fields and the seven below make 14, so the object does not grow while it is filled.
  Json o = NewObject(14);
  PutBlob(o, a);
  PutText(o, "mime", a.mime);
  PutText(o, "name", a.name);
  PutOptional(o, "w", a.w);
  PutOptional(o, "h", a.h);
  PutOptional(o, "durMs", a.dur_ms);
  PutText(o, "waveform", a.waveform);
  if (a.thumb) o["thumb"] = ToJson(*a.thumb);
  return o;
}

Result<Attachment> AttachmentFromJson(const nlohmann::json& value) {
  return DecodeAttachment(value);
}
Result<Attachment> AttachmentFromJson(const Json& value) { return DecodeAttachment(value); }

Result<Bytes> Attachment::Encode() const { return Dump(ToJson(*this), kErrEncode); }

Result<Attachment> ParseAttachment(ByteView json) {
  ASSIGN_OR_RETURN(InJson doc, ParseDocument(json));
  // Unlike Parse, this does not let a bare null through: the reader expects an object and reports
  // the null as a wrong type.
  Result<Attachment> att = DecodeAttachment(doc);
  // DecodeAttachment returns the bare message for callers that add their own context; here the
  // parse error is put around it.
  if (!att) return Fail(ParseError(att.error()));
  return att;
}

std::vector<CallCandidate> ValidCallCandidates(const std::vector<CallCandidate>& cands) {
  std::vector<CallCandidate> kept;
  // A list over the limit is dropped whole, not cut down to size; one of exactly
  // kMaxCallCandidates entries is still examined.
  if (cands.size() > kMaxCallCandidates) return kept;
  for (const CallCandidate& cand : cands) {
    const std::string_view line = cand.c;
    // Sizes are in bytes: a line of 512 passes and one of 513 does not. Refusing CR and LF keeps
    // an entry to a single line.
    const bool line_ok = !line.empty() && line.size() <= 512 && line.starts_with("candidate:") &&
                         line.find_first_of("\r\n") == std::string_view::npos;
    // A missing mid is accepted; only one that is present and longer than 16 bytes drops the
    // entry.
    const bool mid_ok = !cand.mid || cand.mid->size() <= 16;
    const bool idx_ok = cand.idx >= 0 && cand.idx <= 7;
    // Bad entries are left out one by one, and the rest keep their order.
    if (line_ok && mid_ok && idx_ok) kept.push_back(cand);
  }
  return kept;
}

// The counterpart of IsControl. A kind that neither function lists, such as an unknown one, gives
// false in both.
bool IsChatMessage(std::string_view kind) {
  return kind == kKindText || kind == kKindImage || kind == kKindFile || kind == kKindVoice ||
         kind == kKindCallLog;
}

Result<Bytes> Payload::Encode() const {
  // Parse refuses a document without a kind, so none is written either. The missing kind is passed
  // along as the cause of the encoding error.
  if (t.empty()) {
    const Error cause(kErrMissingKind);
    return Fail(
        Error::Make(fmt::format("{}: {}", kErrEncode.text, cause.Text()), &kErrEncode, {cause}));
  }
  // The lines below write at most 29 keys, so this capacity covers them all. Raise it when adding
  // fields beyond that.
  Json o = NewObject(30);
  o["t"] = t;
  PutInt(o, "v", v);
  if (avatar) o["avatar"] = ToJson(*avatar);
  if (cover) o["cover"] = ToJson(*cover);
  PutOptional(o, "avatarCleared", avatar_cleared);
  PutOptional(o, "coverCleared", cover_cleared);
  PutInt(o, "changedAt", changed_at);
  PutText(o, "b", b);
  if (quote) o["quote"] = ToJson(*quote);
  PutTexts(o, "mentions", mentions);
  PutObjects(o, "att", att);
  PutText(o, "target", target);
  PutText(o, "upTo", up_to);
  PutText(o, "name", name);
  PutOptional(o, "epochId", epoch_id);
  PutText(o, "mek", mek);
  PutOptional(o, "active", active);
  PutOptional(o, "seq", seq);
  if (viewed_blobs) PutTexts(o, "viewedBlobs", *viewed_blobs);
  PutOptional(o, "requestViewed", request_viewed);
  PutText(o, "callId", call_id);
  PutText(o, "sdp", sdp);
  PutObjects(o, "cands", cands);
  PutText(o, "sdpType", sdp_type);
  PutInt(o, "expiresAt", expires_at);
  PutText(o, "reason", reason);
  PutText(o, "toDevice", to_device);
  PutText(o, "outcome", outcome);
  PutOptional(o, "durationSec", duration_sec);
  return Dump(o, kErrEncode);
}

Result<Payload> Parse(ByteView json) {
  ASSIGN_OR_RETURN(InJson doc, ParseDocument(json));
  Payload p;
  // A bare null reads as an object without keys, so it lacks a kind rather than being malformed.
  if (!doc.is_null()) {
    Status st = Decode(doc, p);
    if (!st) return Fail(ParseError(st.error()));
  }
  // Catches a bare null as well as an object whose "t" is missing, null or empty, since each of
  // them leaves the field empty.
  if (p.t.empty()) return Fail(kErrMissingKind);
  return p;
}

bool Payload::IsControl() const {
  static constexpr std::array kControlKinds = {
      kKindRecall,     kKindTyping,          kKindProfile,           kKindReceipt,
      kKindSyncBump,   kKindGroupMeta,       kKindCallInvite,        kKindCallAnswer,
      kKindCallHangup, kKindCallRinging,     kKindCallNegotiate,     kKindCallCandidates,
      kKindMomentsKey, kKindMomentsKeyShare, kKindMomentsKeyRequest,
  };
  for (std::string_view kind : kControlKinds) {
    if (t == kind) return true;
  }
  return false;
}

bool Payload::IsAttachmentViewSync() const {
  // Only presence counts: a receipt with requestViewed set to false qualifies just as one with
  // true does.
  return t == kKindReceipt && (viewed_blobs.has_value() || request_viewed.has_value());
}

// Kinds without a fixed label fall through to b, which is empty when the payload carries none.
std::string Payload::ListPreview() const {
  if (t == kKindFile) return "[文件]";
  if (t == kKindImage) return "[图片]";
  if (t == kKindVoice) return "[语音]";
  if (t == kKindRecall) return "撤回了一条消息";
  if (t == kKindCallLog) return "[语音通话]";
  return b;
}

int Payload::PushKind() const {
  if (t == kKindImage) return 2;
  if (t == kKindFile) return 3;
  if (t == kKindVoice) return 4;
  if (t == kKindCallLog) return 6;
  if (t == kKindCallInvite) return 7;
  // Also the answer for every kind not listed above, control kinds and unknown ones included, so
  // callers cannot tell those from text by this number.
  return 1;
}

// s, c, m and k are written whatever their value, while g and b are left out when empty. Failures
// carry kErrPushEncode, which sets them apart from those of a message body.
Result<Bytes> PushPayload::Encode() const {
  Json o = Json::object();
  o["s"] = s;
  PutText(o, "g", g);
  PutText(o, "b", b);
  o["c"] = c;
  o["m"] = m;
  o["k"] = k;
  return Dump(o, kErrPushEncode);
}

}  // namespace norvalet::payload
