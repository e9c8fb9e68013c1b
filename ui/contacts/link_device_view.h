// Linking this computer to an account signed in on another device: the link offer as a QR code
// (and as text to copy), the wait for the other device, the six-digit code both devices show, and
// the adoption of the account once the user confirms that the codes match.
//
// Stages: preparing -> waiting (offer shown) -> confirming (code shown) -> adopting ; any of them
// -> failed (the answer's text) -> preparing on "重新生成二维码". Cancelling from any stage tells
// the core and then leaves. A generation number marks the current run: starting, cancelling and
// closing move it on, confirming does not, and every answer is applied only while the view stands
// and its run is still current. The view has no timer of its own.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/models.h"

class QAbstractButton;
class QVBoxLayout;

namespace norvalet::ui {

class DialogTextButton;
class PrimaryButton;
class QrCodeImage;

enum class LinkStage { preparing, waiting, confirming, adopting, failed };

struct DeviceLinkActions {
  std::function<QCoro::Task<LinkStart>()> beginDeviceLink;
  std::function<QCoro::Task<LinkStart>()> awaitDeviceLink;
  std::function<QCoro::Task<std::optional<QString>>()> adoptDeviceLink;
  std::function<QCoro::Task<void>()> cancelDeviceLink;
};

// A code of exactly six characters as "123 456"; any other code unchanged.
QString spacedLinkCode(const QString& code);

class LinkDeviceView : public QWidget {
 public:
  static constexpr int kColumnWidth = 420;
  static constexpr int kQrSide = 320;

  LinkDeviceView(DeviceLinkActions actions, QString title, QString explanation,
                 std::function<void()> onLeave, QWidget* parent = nullptr);
  ~LinkDeviceView() override;

  LinkStage stage() const { return m_stage; }
  const QString& linkText() const { return m_link; }
  const QString& code() const { return m_code; }
  const QString& errorText() const { return m_error; }
  bool copied() const { return m_copied; }
  QrCodeImage* qrCode() const { return m_qr; }
  // The controls of the present stage, for tests.
  QAbstractButton* button(const QString& label) const;

  void start();
  void confirm();
  void cancel();
  void copyLink();

 private:
  QCoro::Task<> runStart();
  QCoro::Task<> runConfirm();
  QCoro::Task<> runCancel();
  void fail(quint64 generation, const QString& text);
  void rebuild();

  DeviceLinkActions m_actions;
  QString m_title;
  QString m_explanation;
  std::function<void()> m_onLeave;
  LinkStage m_stage = LinkStage::preparing;
  QString m_link;
  QString m_code;
  QString m_error;
  bool m_copied = false;
  quint64 m_generation = 0;
  QVBoxLayout* m_layout;
  QWidget* m_body = nullptr;
  QrCodeImage* m_qr = nullptr;
};

}  // namespace norvalet::ui
