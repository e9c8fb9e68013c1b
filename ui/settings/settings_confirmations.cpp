/*
 * Fills the gaps in a set of confirmation callbacks with dialogs that are awaited as coroutines.
 * Both helpers follow one path: build a dialog that deletes itself on close, tie its ways of
 * ending to a shared promise, open it without blocking, and suspend on the promise's future. More
 * than one signal can complete the same promise, so the code counts on the first answer standing
 * and later ones changing nothing.
 */
#include "ui/settings/settings_confirmations.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/async/shared_future.h"
#include "ui/contacts/account_devices.h"

namespace norvalet::ui {
namespace {

// The arguments are held by value because the coroutine frame outlives the call that started it.
QCoro::Task<bool> ask(QPointer<QWidget> parent, QString title, QString text, QString yesLabel) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
  QPushButton* yes = box->addButton(yesLabel, QMessageBox::AcceptRole);
  // The box closes before it announces the clicked button; it knows the button by then. A
  // box that goes without closing (its parent went first) answers no.
  SharedPromise<bool> answer;
  QObject::connect(box, &QDialog::finished, box,
                   [answer, box, yes]() mutable { answer.complete(box->clickedButton() == yes); });
  // The lambda touches only its copy of the promise, not the box, which is already being torn down
  // here. It also fires after a normal close, behind the answer already given.
  QObject::connect(box, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
  box->open();
  co_return co_await answer.future();
}

QCoro::Task<bool> askDeregister(QPointer<QWidget> parent, QString username) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(QString::fromUtf8("永久注销账号"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  SharedPromise<bool> answer;
  auto* prompt = new DeregisterPrompt(
      username,
      [answer, dialog](bool yes) mutable {
        // Must come before done(): that emits finished at once, and its handler would otherwise
        // complete the promise with false first, turning a yes into a no.
        answer.complete(yes);
        dialog->done(yes ? QDialog::Accepted : QDialog::Rejected);
      },
      dialog);
  QObject::connect(dialog, &QDialog::finished, dialog, [answer]() mutable { answer.complete(false); });
  QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(prompt);
  dialog->open();
  prompt->field()->setFocus(Qt::OtherFocusReason);
  co_return co_await answer.future();
}

}  // namespace

// Works on a copy, so this object keeps its empty members. A callback already set is kept: with
// only signOut given, the other three get dialogs.
SettingsConfirmations SettingsConfirmations::withDialogs() const {
  SettingsConfirmations out = *this;
  if (!out.signOut) {
    out.signOut = [](QWidget* parent, bool preserve) {
      const QString text =
          QStringLiteral("退出后本机将从账号中移除，重新使用需用已登录的设备扫码。") +
          (preserve ? QStringLiteral("本机的聊天记录会保留，扫码登入同一账号即可接回。")
                    : QStringLiteral("将清空本机聊天记录和草稿；收藏、朋友圈与对方那边的记录保留。"));
      return ask(parent, QStringLiteral("退出 Norvalet？"), text, QStringLiteral("退出登录"));
    };
  }
  if (!out.deregister) {
    out.deregister = [](QWidget* parent, const QString& username) {
      return askDeregister(parent, username);
    };
  }
  if (!out.clearHistory) {
    out.clearHistory = [](QWidget* parent) {
      return ask(parent, QStringLiteral("清空全部聊天记录？"),
                 QStringLiteral("本机全部聊天记录和草稿将被删除，无法恢复。\n"
                                "收藏、朋友圈和其他设备上的记录不受影响。"),
                 QStringLiteral("清空全部记录"));
    };
  }
  if (!out.cleanAttachments) {
    out.cleanAttachments = [](QWidget* parent) {
      return ask(parent, QStringLiteral("清理未引用的附件？"),
                 QStringLiteral("仅删除不被聊天、收藏或朋友圈引用，且超过一小时未修改的附件。"
                                "收藏副本及正在处理的文件保留。清理后无法撤销。"),
                 QStringLiteral("清理"));
    };
  }
  return out;
}

}  // namespace norvalet::ui
