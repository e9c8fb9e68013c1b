/*
 * Converts the body of a moment post to JSON bytes and back. Encoding leaves out empty fields, and
 * parsing reads an absent or null key as empty, so the two directions agree on what is missing.
 * Parsing is strict about form: one value of the wrong kind fails the whole body with an error
 * that names its key, while keys it does not look up are ignored.
 */
#include "core/session/moment_body.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/payload/json.h"

namespace norvalet::session {
namespace {

using OrderedJson = payload::Json;

// The text under key, or empty when absent; another form fails.
Result<std::string> TextAt(const nlohmann::json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(Error(std::string(key) + " 不是文本"));
  return it->get<std::string>();
}

// There are three outcomes: an error when the value is not a valid attachment, success with an
// empty optional when the key is absent or null, and success with the attachment.
Result<std::optional<payload::Attachment>> MediumAt(const nlohmann::json& obj,
                                                    std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<payload::Attachment>();
  auto att = payload::AttachmentFromJson(*it);
  if (!att) return Fail(Wrap(key, att.error()));
  return std::optional<payload::Attachment>(std::move(*att));
}

}  // namespace

Result<Bytes> EncodeMomentPostBody(const MomentPostBody& body) {
  OrderedJson j = OrderedJson::object();
  if (!body.text.empty()) j["text"] = body.text;
  if (!body.images.empty()) {
    OrderedJson images = OrderedJson::array();
    for (const payload::Attachment& att : body.images) images.push_back(payload::ToJson(att));
    j["images"] = std::move(images);
  }
  if (body.video) j["video"] = payload::ToJson(*body.video);
  if (body.video_poster) j["videoPoster"] = payload::ToJson(*body.video_poster);
  if (!body.place.empty()) j["place"] = body.place;
  // A link counts only with its URL; a title or summary without one is dropped, as it is when
  // parsing.
  if (body.link && !body.link->url.empty()) {
    OrderedJson link = OrderedJson::object();
    link["url"] = body.link->url;
    if (!body.link->title.empty()) link["title"] = body.link->title;
    if (!body.link->summary.empty()) link["summary"] = body.link->summary;
    if (!body.link->image_url.empty()) link["imageURL"] = body.link->image_url;
    j["link"] = std::move(link);
  }
  // dump throws when a string is not valid UTF-8; the catch turns that into a failed Result, so
  // callers need not handle the exception.
  try {
    const std::string text = j.dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(std::string("动态正文序列化失败: ") + e.what()));
  }
}

Result<MomentPostBody> ParseMomentPostBody(ByteView json) {
  // With exceptions off, malformed input yields a discarded value, which is not an object. Broken
  // text and valid JSON such as [1] therefore end in the same error below.
  const nlohmann::json j = nlohmann::json::parse(json.begin(), json.end(), nullptr,
                                                 /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail(Error("动态正文不是 JSON 对象"));
  MomentPostBody body;
  ASSIGN_OR_RETURN(body.text, TextAt(j, "text"));
  if (const auto it = j.find("images"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Error("images 不是列表"));
    // The images keep their order in the list, and a single bad item rejects the post instead of
    // being skipped.
    for (const nlohmann::json& item : *it) {
      auto att = payload::AttachmentFromJson(item);
      if (!att) return Fail(Wrap("images", att.error()));
      body.images.push_back(std::move(*att));
    }
  }
  ASSIGN_OR_RETURN(body.video, MediumAt(j, "video"));
  ASSIGN_OR_RETURN(body.video_poster, MediumAt(j, "videoPoster"));
  ASSIGN_OR_RETURN(body.place, TextAt(j, "place"));
  if (const auto it = j.find("link"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(Error("link 不是对象"));
    MomentLink link;
    ASSIGN_OR_RETURN(link.url, TextAt(*it, "url"));
    ASSIGN_OR_RETURN(link.title, TextAt(*it, "title"));
    ASSIGN_OR_RETURN(link.summary, TextAt(*it, "summary"));
    ASSIGN_OR_RETURN(link.image_url, TextAt(*it, "imageURL"));
    // The fields are checked before the URL is judged: {"title":"x"} gives a body with no link,
    // whereas {"title":5} fails the parse.
    if (!link.url.empty()) body.link = std::move(link);
  }
  return body;
}

}  // namespace norvalet::session
