// The key-wrap step of every send: a target device whose prekey is no usable key is skipped, the
// others still get the message, and a send with no usable target left fails.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/random.h"
#include "core/e2ee/seal.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/identity.h"
#include "core/session/send.h"
#include "core/wire/envelope.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

VerifiedDevice TargetOf(const Identity& id) {
  VerifiedDevice d;
  d.DeviceID = id.DeviceID;
  d.DKSigPub = id.DKSig.pub;
  d.DKDhPub = id.DKDh.pub;
  d.SPKPub = id.SPK.pub;
  d.SPKID = id.SPKID;
  return d;
}

// A prekey that agrees on nothing: the all-zero point, of low order.
VerifiedDevice WithLowOrderPrekey(VerifiedDevice d) {
  d.SPKPub = Key32{};
  return d;
}

class SealEnvelopeTest : public ::testing::Test {
 protected:
  Identity Make(const char* name) {
    auto id = GenerateIdentity(name);
    EXPECT_TRUE(id.has_value());
    return std::move(*id);
  }
  Result<Bytes> Seal(const std::vector<VerifiedDevice>& devices) {
    EnvelopeFields fields;
    fields.msg_class = wire::kClassNormal;
    const Bytes body = {'{', '}'};
    return SealEnvelope(sender_, DefaultRandom(), fields, body, devices);
  }

  Identity sender_ = Make("alice");
  Identity good_ = Make("bob");
  Identity bad_ = Make("carol");
};

TEST_F(SealEnvelopeTest, ADeviceWithAnUnusablePrekeyIsSkippedAndTheOthersStillGetIt) {
  auto sealed = Seal({WithLowOrderPrekey(TargetOf(bad_)), TargetOf(good_)});
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
  auto env = wire::ParseEnvelope(*sealed);
  ASSERT_TRUE(env.has_value());
  ASSERT_EQ(env->Wraps.size(), 1u);
  EXPECT_EQ(env->Wraps[0].DeviceID, good_.DeviceID);
  auto header = wire::ParseHeader(env->Hdr);
  ASSERT_TRUE(header.has_value());
  auto mk = e2ee::UnwrapMK(good_.SPK.priv, header->SenderEphPub, sender_.IKDh.pub, env->Hdr,
                           good_.SPKID, good_.DeviceID, env->Wraps[0].Bytes);
  EXPECT_TRUE(mk.has_value());
}

TEST_F(SealEnvelopeTest, NoUsablePrekeyAmongTheTargetsFailsTheSend) {
  auto sealed = Seal({WithLowOrderPrekey(TargetOf(bad_)), WithLowOrderPrekey(TargetOf(good_))});
  ASSERT_FALSE(sealed.has_value());
  EXPECT_TRUE(sealed.error().Is(kErrNoValidPrekey));
  EXPECT_EQ(sealed.error().Text(), "session: 所有目标设备的预密钥都无效");
}

}  // namespace
}  // namespace norvalet::session
