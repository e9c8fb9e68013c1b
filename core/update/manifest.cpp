/*
 * Turns a server's reply into a manifest whose signature and fields have both been checked. Verify
 * works in a fixed order: parse the envelope, find the key, decode, check the signature, parse the
 * payload, apply Validate; the first failure ends it with an Invalid error. The payload is read as
 * JSON only after its signature has matched. No state is kept between calls.
 */
#include "core/update/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/update/errors.h"

namespace norvalet::update {

namespace {

using nlohmann::json;

bool IsDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Expects text that IsDigits accepted and only a few digits of it, since neither a stray character
// nor an overflow is noticed here; the callers pass two or four.
int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// A JSON string field into out; absent or null leaves it. Another type fails the decode, as a
// typed decoder would.
bool ReadString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A fraction counts as another type: 20.0 fails where 20 is read.
bool ReadInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    // 9223372036854775808 and above do not fit int64_t and would turn negative in the conversion.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return false;
    out = it->get<int64_t>();
    return true;
  }
  return false;
}

std::optional<json> ParseObject(ByteView data) {
  // With exceptions turned off, a syntax error comes back as a discarded value.
  json j = json::parse(data.begin(), data.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

bool IsPackageFileName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  // A dot is barred only in first place, which rules out ".." while "_pkg-1.2.zip" passes. No
  // separator is accepted, so the name stays a single component when it is joined to the update
  // directory.
  auto ok = [](char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || (!first && c == '.');
  };
  for (size_t i = 0; i < name.size(); ++i) {
    if (!ok(name[i], i == 0)) return false;
  }
  return true;
}

bool IsRfc3339DateTime(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS
  if (t.size() < 20) return false;
  // The length test above makes these indexes valid, and Num may run only once the positions are
  // known to hold digits.
  if (!IsDigits(t.substr(0, 4)) || t[4] != '-' || !IsDigits(t.substr(5, 2)) || t[7] != '-' ||
      !IsDigits(t.substr(8, 2)) || (t[10] != 'T' && t[10] != 't') || !IsDigits(t.substr(11, 2)) ||
      t[13] != ':' || !IsDigits(t.substr(14, 2)) || t[16] != ':' || !IsDigits(t.substr(17, 2))) {
    return false;
  }
  const int year = Num(t.substr(0, 4)), month = Num(t.substr(5, 2)), day = Num(t.substr(8, 2));
  const int hour = Num(t.substr(11, 2)), minute = Num(t.substr(14, 2)), sec = Num(t.substr(17, 2));
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // 2000 is a leap year, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  // A leap second is written as :60.
  if (hour > 23 || minute > 59 || sec > 60) return false;
  // For "2024-05-01T12:00:00.5+08:00" rest is ".5+08:00"; the loop stops at n = 2 and leaves
  // "+08:00".
  std::string_view rest = t.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return false;
    rest.remove_prefix(n);
  }
  if (rest == "Z" || rest == "z") return true;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !IsDigits(rest.substr(1, 2)) ||
      rest[3] != ':' || !IsDigits(rest.substr(4, 2))) {
    return false;
  }
  return Num(rest.substr(1, 2)) <= 23 && Num(rest.substr(4, 2)) <= 59;
}

FixedBytes<32> Manifest::Digest() const {
  // Text that does not decode leaves the zeros in place, and the caller gets no error.
  FixedBytes<32> out{};
  if (auto d = HexDecodeFixed<32>(sha256)) out = *d;
  return out;
}

Status Manifest::Validate(std::string_view want_platform) const {
  if (format != 1) return Fail(Invalid(fmt::format("不支持的清单格式 {}", format)));
  if (product != "norvalet") return Fail(Invalid("产品不符"));
  if (platform != want_platform) return Fail(Invalid("平台不符：" + platform));
  // Keeps min_build between 0 and build, so the offered build never counts as one that must be
  // replaced.
  if (build <= 0 || min_build < 0 || build < min_build) return Fail(Invalid("构建号不合法"));
  if (version.empty() || version.size() > kMaxVersionBytes) return Fail(Invalid("版本号不合法"));
  if (!IsPackageFileName(file)) return Fail(Invalid("文件名不合法"));
  if (size <= 0 || size > kMaxPackageSize) return Fail(Invalid("安装包大小不合法"));
  // Upper-case hex is refused too, so equal digests have equal text; the service compares them as
  // strings.
  if (sha256.size() != 64 ||
      sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return Fail(Invalid("sha256 不合法"));
  }
  // Invalid UTF-8 has no count and is refused with the same message as text that is too long.
  auto points = Utf8CodePoints(notes);
  if (!points || *points > kMaxNotesCodePoints) return Fail(Invalid("更新说明过长"));
  if (!IsRfc3339DateTime(published_at)) return Fail(Invalid("发布时间不合法"));
  return Ok();
}

Result<Manifest> Verify(ByteView data, std::string_view platform, const KeyTable& keys) {
  if (data.size() > kMaxManifestBody) return Fail(Invalid("清单过大"));
  auto envelope = ParseObject(data);
  std::string payload_b64, signature_b64, key_id;
  if (!envelope || !ReadString(*envelope, "payload", payload_b64) ||
      !ReadString(*envelope, "signature", signature_b64) ||
      !ReadString(*envelope, "keyId", key_id)) {
    return Fail(Invalid("清单不是合法 JSON"));
  }
  // Comes before the Base64 decoding, so an unknown key is reported even when the other fields are
  // malformed.
  auto key = keys.find(key_id);
  if (key == keys.end()) return Fail(Invalid("不认识的签名密钥 " + key_id));
  auto payload = Base64Decode(payload_b64);
  if (!payload) return Fail(Invalid("payload 不是合法 base64"));
  auto signature = Base64Decode(signature_b64);
  if (!signature || signature->size() != crypto::kEd25519SignatureSize) {
    return Fail(Invalid("签名格式不对"));
  }
  // The prefix is part of what was signed, so a signature made over the bare payload does not
  // match.
  Bytes message(kManifestSigPrefix.begin(), kManifestSigPrefix.end());
  message.insert(message.end(), payload->begin(), payload->end());
  if (!crypto::Ed25519Verify(key->second, message, *signature)) {
    return Fail(Invalid("签名不匹配"));
  }
  auto body = ParseObject(*payload);
  Manifest m;
  // A field the payload lacks keeps its default and is left to Validate: without "format" the
  // value stays 0 and is refused there.
  if (!body || !ReadInt(*body, "format", m.format) || !ReadString(*body, "product", m.product) ||
      !ReadString(*body, "platform", m.platform) || !ReadString(*body, "version", m.version) ||
      !ReadInt(*body, "build", m.build) || !ReadInt(*body, "minBuild", m.min_build) ||
      !ReadString(*body, "file", m.file) || !ReadInt(*body, "size", m.size) ||
      !ReadString(*body, "sha256", m.sha256) || !ReadString(*body, "notes", m.notes) ||
      !ReadString(*body, "publishedAt", m.published_at)) {
    return Fail(Invalid("payload 不是合法 JSON"));
  }
  RETURN_IF_ERROR(m.Validate(platform));
  return m;
}

}  // namespace norvalet::update
