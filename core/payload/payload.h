// The plaintext of every end-to-end message: one UTF-8 JSON object whose "t" names the kind of
// message and whose other keys carry its text, quote, mentions, attachment descriptors, call
// signals or control data. Also the push preview, which the server forwards to sleeping phones.
//
// Wire rules, shared by every object here: keys are written in a fixed order; plain fields are
// left out when zero, false, empty text or an empty list, std::optional fields only when absent
// (so an optional false or 0 is written). Parsing ignores unknown keys and JSON null, leaves
// missing keys empty or absent, and refuses a value of the wrong JSON type or an integer outside
// its field's range; it never coerces. ID and key texts are kept as received: whoever uses one
// decodes it and decides what a bad one means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::payload {

inline const ErrorKind kErrEncode{"payload: 序列化失败"};
inline const ErrorKind kErrParse{"payload: 解析失败"};
inline const ErrorKind kErrMissingKind{"payload: 缺少消息类型 t"};
inline const ErrorKind kErrPushEncode{"payload: 推送预览序列化失败"};

// The value of "t".
using Kind = std::string;

// Chat kinds: shown in a conversation, stored as message rows.
inline constexpr std::string_view kKindText{"text"};
inline constexpr std::string_view kKindImage{"image"};
inline constexpr std::string_view kKindFile{"file"};
inline constexpr std::string_view kKindVoice{"voice"};
inline constexpr std::string_view kKindCallLog{"callLog"};
// Control kinds: applied on arrival, never shown as messages.
inline constexpr std::string_view kKindRecall{"recall"};
inline constexpr std::string_view kKindTyping{"typing"};
inline constexpr std::string_view kKindProfile{"profile"};
inline constexpr std::string_view kKindReceipt{"receipt"};
inline constexpr std::string_view kKindSyncBump{"syncBump"};
inline constexpr std::string_view kKindGroupMeta{"groupMeta"};
inline constexpr std::string_view kKindCallInvite{"callInvite"};
inline constexpr std::string_view kKindCallAnswer{"callAnswer"};
inline constexpr std::string_view kKindCallRinging{"callRinging"};
inline constexpr std::string_view kKindCallNegotiate{"callNegotiate"};
inline constexpr std::string_view kKindCallCandidates{"callCandidates"};
inline constexpr std::string_view kKindCallHangup{"callHangup"};
inline constexpr std::string_view kKindMomentsKey{"momentsKey"};
inline constexpr std::string_view kKindMomentsKeyRequest{"momentsKeyRequest"};
inline constexpr std::string_view kKindMomentsKeyShare{"momentsKeyShare"};

// Attachments one body may carry; the send pipeline refuses more.
inline constexpr size_t kMaxAttachments = 9;
// Candidates one "callCandidates" body may carry.
inline constexpr size_t kMaxCallCandidates = 20;
// Blob IDs one view receipt may list.
inline constexpr size_t kMaxViewedBlobs = 100;

// The thumbnail of an image: its own sealed blob.
struct Thumb {
  std::string blob_id;       // "blobId": 32 lower-case hex digits
  std::string key;           // "key": Base64 of the 32-byte file key
  std::string nonce_prefix;  // "noncePrefix": Base64 of 4 bytes
  std::string sha256;        // "sha256": Base64 of the digest of the encrypted file
  int64_t size = 0;          // "size": plaintext bytes
  int64_t chunk_size = 0;    // "chunkSize"
  int64_t chunks = 0;        // "chunks"
  std::optional<int64_t> w;  // "w": pixels
  std::optional<int64_t> h;  // "h"

  bool operator==(const Thumb&) const = default;
};

// The descriptor of one sealed file; also what a favorite pins and a profile image announces.
struct Attachment {
  std::string blob_id;            // "blobId": 32 lower-case hex digits
  std::string key;                // "key": Base64 of the 32-byte file key
  std::string nonce_prefix;       // "noncePrefix": Base64 of 4 bytes
  std::string sha256;             // "sha256": Base64 of the digest of the encrypted file
  int64_t size = 0;               // "size": plaintext bytes
  int64_t chunk_size = 0;         // "chunkSize"
  int64_t chunks = 0;             // "chunks"
  std::string mime;               // "mime"
  std::string name;               // "name": file name shown to the receiver
  std::optional<int64_t> w;       // "w": pixels
  std::optional<int64_t> h;       // "h"
  std::optional<int64_t> dur_ms;  // "durMs": voice duration
  std::string waveform;           // "waveform": Base64 of the samples
  std::optional<Thumb> thumb;     // "thumb"

  // The descriptor alone as a JSON object (favorite pins, profile images).
  Result<Bytes> Encode() const;

  bool operator==(const Attachment&) const = default;
};
Result<Attachment> ParseAttachment(ByteView json);

struct Quote {
  std::string mid;         // "mid": the quoted message's ID
  std::string sender_uid;  // "senderUid": its sender's user ID
  std::string preview;     // "preview": the quoted text shown

  bool operator==(const Quote&) const = default;
};

// One ICE candidate of a call.
struct CallCandidate {
  std::string c;                   // "c": the candidate line
  std::optional<std::string> mid;  // "mid": media stream identification
  int64_t idx = 0;                 // "idx": media line index

  bool operator==(const CallCandidate&) const = default;
};

// The candidates worth passing on, in their order and unchanged; none at all when the list is
// longer than one body may carry.
std::vector<CallCandidate> ValidCallCandidates(const std::vector<CallCandidate>& cands);

// True for the kinds that become message rows.
bool IsChatMessage(std::string_view kind);

struct Payload {
  Kind t;                              // "t": never empty on the wire
  int64_t v = 0;                       // "v"
  std::optional<Attachment> avatar;    // "avatar"
  std::optional<Attachment> cover;     // "cover"
  std::optional<bool> avatar_cleared;  // "avatarCleared"
  std::optional<bool> cover_cleared;   // "coverCleared"
  int64_t changed_at = 0;              // "changedAt": Unix ms
  std::string b;                       // "b"
  std::optional<Quote> quote;          // "quote"
  std::vector<std::string> mentions;   // "mentions": user IDs
  std::vector<Attachment> att;         // "att"
  std::string target;                  // "target": message ID
  std::string up_to;                   // "upTo"
  std::string name;                    // "name"
  std::optional<uint32_t> epoch_id;    // "epochId"
  std::string mek;                     // "mek": Base64 of 32 bytes
  std::optional<bool> active;          // "active"
  std::optional<int64_t> seq;          // "seq"
  // A receipt with an empty list still counts as a view sync, so absent and empty differ here;
  // on the wire an empty list is left out all the same.
  std::optional<std::vector<std::string>> viewed_blobs;  // "viewedBlobs": blob IDs
  std::optional<bool> request_viewed;                    // "requestViewed"
  std::string call_id;                                   // "callId"
  std::string sdp;                                       // "sdp"
  std::vector<CallCandidate> cands;                      // "cands"
  std::string sdp_type;                                  // "sdpType"
  int64_t expires_at = 0;                                // "expiresAt": Unix ms
  std::string reason;                                    // "reason"
  std::string to_device;                                 // "toDevice": device ID
  std::string outcome;                                   // "outcome"
  std::optional<int64_t> duration_sec;                   // "durationSec"

  // Fails for a body no receiver would accept: an empty kind or text that is not UTF-8.
  Result<Bytes> Encode() const;

  bool IsControl() const;
  // A "receipt" that announces viewed attachments or asks for a snapshot of them.
  bool IsAttachmentViewSync() const;
  // The one-line text shown for the message in the conversation list.
  std::string ListPreview() const;
  // The push kind of the message: 1 text and everything else, 2 image, 3 file, 4 voice,
  // 6 call record, 7 call invitation.
  int PushKind() const;

  bool operator==(const Payload&) const = default;
};

// Fails with kErrParse when the bytes are not a JSON object of this shape, with
// kErrMissingKind when "t" is missing or empty.
Result<Payload> Parse(ByteView json);

// The push preview sealed beside the body.
struct PushPayload {
  std::string s;  // "s": the sender's user name
  std::string g;  // "g"
  std::string b;  // "b": preview text
  std::string c;  // "c": conversation ID
  std::string m;  // "m": message ID
  int k = 0;      // "k": push kind

  Result<Bytes> Encode() const;

  bool operator==(const PushPayload&) const = default;
};

}  // namespace norvalet::payload
