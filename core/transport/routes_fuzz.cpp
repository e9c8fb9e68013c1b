// The server's REST replies from any bytes: the first byte picks the reply shape, the rest is the
// body. Beyond not crashing, a reader keeps the lenient rules the routes rely on: a failure is a
// "decoding" error, a key it does not know changes nothing, and an object whose members are all
// null reads as the zero record.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/fuzz_check.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes_decode.h"

namespace {

using namespace norvalet;
using namespace norvalet::transport;
using namespace norvalet::transport::detail;

struct Shape {
  std::function<Status(const Json&)> read;
  // Whether an all-null object must read: false for the replies whose one member is required.
  bool nulls_read = true;
};

template <class T>
Shape Reader(Status (*parse)(const Json&, T&)) {
  return {[parse](const Json& j) -> Status {
    T out{};
    if (auto st = parse(j, out); !st) return Fail(DecodingError(st.error()));
    return Ok();
  }};
}

template <class T>
Shape Checked(Result<T> (*decode)(const Json&)) {
  return {[decode](const Json& j) -> Status {
            auto r = decode(j);
            if (!r) return Fail(r.error());
            return Ok();
          },
          false};
}

Shape Required(const char* key, const ErrorKind& missing) {
  return {[key, &missing](const Json& j) -> Status {
            auto r = RequiredTextList(j, key, missing);
            if (!r) return Fail(r.error());
            return Ok();
          },
          false};
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      Reader(&ParsePrekey),
      Reader(&ParseDevice),
      Reader(&ParseDirectory),
      Reader(&ParseOwnDevice),
      Reader(&ParseOwnDevices),
      Reader(&ParseUpdateCertificate),
      Reader(&ParseGroupOp),
      Reader(&ParseGroupOps),
      Reader(&ParseExpiresIn),
      Reader(&ParsePost),
      Reader(&ParseTimeline),
      Reader(&ParseComment),
      Reader(&ParseLike),
      Reader(&ParseInteractions),
      Reader(&ParseKeyAccess),
      Reader(&ParseSyncItem),
      Reader(&ParseSyncPage),
      Required("deletedPostIds", kErrMissingDeletedPostIds),
      Required("existingCommentIds", kErrMissingExistingCommentIds),
      Checked(&DecodeLinkBlob),
      Checked(&DecodeSyncConflict),
  };
  return shapes;
}

bool Refusal(const Status& st) {
  return st.error().Is(kErrDecoding) || st.error().Is(kErrMissingDeletedPostIds) ||
         st.error().Is(kErrMissingExistingCommentIds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Shape& shape = Shapes()[data[0] % Shapes().size()];
  auto body = ParseJsonBody(ByteView(data + 1, size - 1));
  if (!body) {
    NORVALET_FUZZ_CHECK(body.error().Is(kErrDecoding));
    return 0;
  }
  const Status read = shape.read(*body);
  if (!read) NORVALET_FUZZ_CHECK(Refusal(read));
  if (!body->is_object()) return 0;

  Json more = *body;
  more["\x01unknown"] = Json::array({1, "x", nullptr});
  NORVALET_FUZZ_CHECK(shape.read(more).has_value() == read.has_value());

  if (shape.nulls_read) {
    Json nulls = *body;
    for (auto& member : nulls.items()) member.value() = nullptr;
    NORVALET_FUZZ_CHECK(shape.read(nulls).has_value());
  }
  return 0;
}
