// Image batches and voice messages to a peer.
#include "core/session/attachments.h"

namespace norvalet::session {
namespace {
const ErrorKind kErrNotBuilt{"session: 尚未实现"};
}  // namespace

Result<ID16> Attachments::SendImages(const Context&, std::span<const std::filesystem::path>, bool,
                                     const ID16&) {
  return Fail(kErrNotBuilt);
}

Result<ID16> Attachments::SendVoice(const Context&, const std::filesystem::path&, int64_t, ByteView,
                                    const ID16&) {
  return Fail(kErrNotBuilt);
}

}  // namespace norvalet::session
