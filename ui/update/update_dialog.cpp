/*
 * Leads one release from the offer through download and install to the end of the process, with a
 * single set of widgets that rebuild shows, hides and relabels. The controller's change signal
 * runs rebuild again, so progress and errors are read afresh and not kept here. The primary button
 * starts startUpdate, which goes on to applyAndExit after a finished download. Both are coroutines
 * that may outlive the dialog, so they check it after waiting for the controller. showUpdateDialog
 * joins the dialog to its layer, without which isOpen is false.
 */
#include "ui/update/update_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/contacts/contact_controls.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/kit/progress_ring.h"
#include "ui/update/modal_layer.h"
#include "ui/update/update_texts.h"

namespace norvalet::ui {

UpdateDialog::UpdateDialog(UpdateController& controller, RpcUpdateInfo offer, UpdateDialogDeps deps,
                           QWidget* parent)
    : QWidget(parent),
      m_controller(controller),
      m_offer(std::move(offer)),
      m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("update-dialog"));
  setAccessibleRole(this, QAccessible::Dialog);
  setAccessibleName(QStringLiteral("更新"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(10);
  m_title = contactLabel(QString(), 16, this, 1, true);
  column->addWidget(m_title);
  m_notes = contactLabel(QString(), 13, this);
  m_dimmed.add(m_notes, 0.6);
  m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(m_notes);
  m_size = contactLabel(QString(), 12, this);
  m_dimmed.add(m_size, 0.6);
  column->addWidget(m_size);
  m_mandatory = errorLine(this);
  m_mandatory->setText(QStringLiteral("必须更新到新版本才能继续使用"));
  column->addWidget(m_mandatory);
  m_progress = contactLabel(QString(), 13, this);
  m_dimmed.add(m_progress, 0.6);
  m_progress->setObjectName(QStringLiteral("update-progress"));
  column->addWidget(m_progress);
  m_ring = new ProgressRing(28, 2.5, this);
  column->addWidget(m_ring, 0, Qt::AlignHCenter);
  m_error = errorLine(this);
  column->addWidget(m_error);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch();
  m_later = new DialogTextButton(
      QStringLiteral("以后再说"), [this] { postpone(); }, this);
  m_cancel = new DialogTextButton(
      QStringLiteral("取消"), [this] { closeDialog(); }, this);
  // Created without an action; rebuild gives it the label and action that suit the phase.
  m_primary = new PrimaryButton(QStringLiteral("立即更新"), nullptr, this, 96);
  row->addWidget(m_later);
  row->addWidget(m_cancel);
  row->addWidget(m_primary);
  column->addLayout(row);
  m_dimmed.apply(palette());
  connect(&m_controller, &UpdatePort::changed, this, [this] { rebuild(); });
  // Opened while a download runs: the dialog joins it from the first frame on.
  if (m_controller.downloadStatus() == UpdateDownloadStatus::downloading) {
    // The phase is set now so that the rebuild below already shows progress. The start itself has
    // to wait for the scheduler, because setLayer is called only after construction and isOpen is
    // false until then.
    m_phase = UpdateDialogPhase::working;
    QPointer<UpdateDialog> self(this);
    m_deps.scheduler->schedule(Millis(0), [self] {
      if (self && self->isOpen()) self->startUpdate();
    });
  }
  rebuild();
}

void UpdateDialog::setLayer(ModalLayer* layer) { m_layer = layer; }

QPushButton* UpdateDialog::primaryButton() const { return m_primary; }

bool UpdateDialog::isOpen() const { return m_layer && !m_layer->isClosed(); }

// The preferred width is the greatest one. In a narrower host the layer asks heightForWidth again,
// so wrapped notes get the height they need.
QSize UpdateDialog::sizeHint() const { return QSize(kMaxWidth, heightForWidth(kMaxWidth)); }

int UpdateDialog::heightForWidth(int width) const {
  return layout() ? layout()->totalHeightForWidth(width) : QWidget::heightForWidth(width);
}

void UpdateDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(shape, QColor::fromRgba(DSColors::of(palette()).chatBackground()));
}

void UpdateDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) m_dimmed.apply(palette());
  QWidget::changeEvent(event);
}

void UpdateDialog::closeDialog() {
  if (m_layer) m_layer->closeLayer();
}

// Only this path records the build as dismissed; a barrier click or Escape just closes the layer.
// An offer without a build has nothing to record.
void UpdateDialog::postpone() {
  if (m_offer.build) m_controller.dismiss(*m_offer.build);
  closeDialog();
}

void UpdateDialog::rebuild() {
  const bool prompt = m_phase == UpdateDialogPhase::prompt;
  const bool working = m_phase == UpdateDialogPhase::working;
  const bool mandatory = m_offer.mandatory;
  const std::optional<QString> applyError = m_controller.applyErrorMessage();
  // Errors count only in the working phase, so one left in the controller by an earlier attempt
  // does not disturb a new prompt. An install error counts even though the download status is then
  // not an error.
  const bool failed =
      working && (m_controller.downloadStatus() == UpdateDownloadStatus::error || applyError);

  switch (m_phase) {
    case UpdateDialogPhase::prompt:
      m_title->setText(QStringLiteral("发现新版本 ") + m_offer.version.value_or(QString()));
      break;
    case UpdateDialogPhase::working:
      m_title->setText(QStringLiteral("正在更新"));
      break;
    case UpdateDialogPhase::restarting:
      m_title->setText(QStringLiteral("即将重启以完成更新"));
      break;
  }
  const QString notes = m_offer.notes.value_or(QString());
  m_notes->setText(notes);
  m_notes->setVisible(prompt && !notes.isEmpty());
  m_size->setText(m_offer.size ? QStringLiteral("大小：") + formatUpdateBytes(*m_offer.size)
                               : QString());
  m_size->setVisible(prompt && m_offer.size.has_value());
  m_mandatory->setVisible(prompt && mandatory);

  m_progress->setText(updateProgressText(m_controller.downloadStatus(), m_controller.progress(),
                                         m_controller.applying()));
  m_progress->setVisible(working && !failed);
  m_ring->setVisible((working && !failed) || m_phase == UpdateDialogPhase::restarting);
  std::optional<QString> error;
  // The install's error goes before the download's, and the fixed text stands in when neither has
  // a message.
  if (failed) {
    error = QStringLiteral("更新失败：") +
            applyError.value_or(
                m_controller.downloadErrorMessage().value_or(QStringLiteral("未知错误")));
  }
  showErrorLine(m_error, error);

  m_later->setVisible(prompt && !mandatory);
  m_cancel->setVisible(failed && !mandatory);
  // While work runs without a failure, and during the restart, neither branch applies: the button
  // is hidden and its old action cannot be clicked.
  if (prompt) {
    m_primary->setLabel(QStringLiteral("立即更新"));
    m_primary->setAction([this] { startUpdate(); });
  } else if (failed) {
    m_primary->setLabel(QStringLiteral("重试"));
    // The failed step is captured at this rebuild. A failed install is retried alone, without
    // fetching the package again.
    m_primary->setAction([this, install = applyError.has_value()] {
      if (install) {
        applyAndExit();
      } else {
        startUpdate();
      }
    });
  }
  m_primary->setVisible(prompt || failed);
  // Showing and hiding lines changes the card's height, so it is placed anew. During construction
  // there is no layer yet.
  if (m_layer) m_layer->relayout();
}

QCoro::Task<> UpdateDialog::startUpdate() {
  QPointer<UpdateDialog> self(this);
  m_phase = UpdateDialogPhase::working;
  rebuild();
  co_await m_controller.download();
  // The dialog may have been deleted during the wait, so `self` is tested before any member is
  // touched.
  if (!self || !self->isOpen()) co_return;
  // With any other status the phase stays working, where rebuild offers the retry if the download
  // failed.
  if (m_controller.downloadStatus() == UpdateDownloadStatus::done) co_await applyAndExit();
}

QCoro::Task<> UpdateDialog::applyAndExit() {
  QPointer<UpdateDialog> self(this);
  // What the exit needs outlives the dialog: once restarting, closing it stops nothing.
  QPointer<UpdateController> controller(&m_controller);
  const UpdateDialogDeps deps = m_deps;
  try {
    co_await m_controller.applyAndRestart();
  } catch (...) {
    // The phase is still working, so rebuild finds the install error in the controller and turns
    // the primary button into a retry.
    if (self && self->isOpen()) rebuild();
    co_return;
  }
  if (!self || !self->isOpen()) co_return;
  m_phase = UpdateDialogPhase::restarting;
  rebuild();
  co_await deps.scheduler->sleep(kRestartDelay);
  // The dialog is deliberately not asked here. Only the controller is needed, since it provides
  // the link to close.
  if (!controller) co_return;
  co_await shutdownAndExit(controller->link(), deps.exit);
}

ModalLayer* showUpdateDialog(QWidget* from, UpdateController& controller, RpcUpdateInfo offer,
                             UpdateDialogDeps deps) {
  // Read before the offer is moved into the dialog.
  const bool mandatory = offer.mandatory;
  auto* dialog = new UpdateDialog(controller, std::move(offer), std::move(deps));
  ModalLayer::Options options;
  options.barrierCloses = !mandatory;
  options.escapeCloses = !mandatory;
  // The layer becomes the dialog's parent and so its owner; its constructor already measures the
  // dialog, before setLayer is called.
  auto* layer = new ModalLayer(ModalLayer::dialogHost(from), dialog, options);
  dialog->setLayer(layer);
  // Keys go to the focused widget and from there up its parents, so focus inside the card is what
  // lets the layer see Escape and Tab.
  dialog->primaryButton()->setFocus(Qt::OtherFocusReason);
  return layer;
}

}  // namespace norvalet::ui
