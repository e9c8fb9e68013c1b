/*
 * Turns a device certificate into its wire form and back, and signs and checks it. One body writer
 * serves both the signed bytes and the wire bytes, so the two cannot drift apart, and the parser
 * reads the fields in the same order. Sign comes after all other fields are set, since a later
 * change to them makes Verify fail.
 */
#include "core/e2ee/device_cert.h"

#include <fmt/format.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

// 1 + 16 + 16 + 32 + 32 + 1 + 8 = 106 bytes, which must stay equal to kDeviceCertBodySize.
void WriteBody(const DeviceCert& c, ByteWriter& w) {
  w.U8(c.CertVersion)
      .Raw(c.UserID)
      .Raw(c.DeviceID)
      .Raw(c.DKSigPub)
      .Raw(c.DKDhPub)
      .U8(c.Platform)
      .I64(c.IssuedAt);
}

}  // namespace

Bytes DeviceCert::TBS() const {
  ByteWriter w(kDeviceCertPrefix.size() + kDeviceCertBodySize);
  w.Raw(kDeviceCertPrefix);
  WriteBody(*this, w);
  return w.Take();
}

Bytes DeviceCert::Encode() const {
  ByteWriter w(kDeviceCertSize);
  WriteBody(*this, w);
  w.Raw(Sig);
  return w.Take();
}

Status DeviceCert::Sign(ByteView identity_sig_priv) {
  ASSIGN_OR_RETURN(Sig, crypto::Ed25519Sign(identity_sig_priv, TBS()));
  return Ok();
}

bool DeviceCert::Verify(ByteView identity_sig_pub) const {
  if (identity_sig_pub.size() != crypto::kEd25519PublicSize) return false;
  if (CertVersion != kDeviceCertVersion) return false;
  return crypto::Ed25519Verify(identity_sig_pub, TBS(), Sig);
}

Result<DeviceCert> ParseDeviceCert(ByteView b) {
  if (b.size() != kDeviceCertSize) {
    return Fail(
        Error(fmt::format("e2ee: DeviceCert 应为 {} 字节，实际 {}", kDeviceCertSize, b.size())));
  }
  // The length is checked, so no read below can run short.
  ByteReader r(b);
  DeviceCert c;
  c.CertVersion = *r.U8();
  r.Fixed(c.UserID);
  r.Fixed(c.DeviceID);
  r.Fixed(c.DKSigPub);
  r.Fixed(c.DKDhPub);
  c.Platform = *r.U8();
  c.IssuedAt = *r.I64();
  r.Fixed(c.Sig);
  return c;
}

}  // namespace norvalet::e2ee
