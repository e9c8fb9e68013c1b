#include "ui/settings/settings_confirmations.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/contacts/account_devices.h"

namespace norvalet::ui {
namespace {

bool ask(QWidget* parent, const QString& title, const QString& text, const QString& yesLabel) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  QPushButton* yes = box.addButton(yesLabel, QMessageBox::AcceptRole);
  box.exec();
  return box.clickedButton() == yes;
}

bool askDeregister(QWidget* parent, const QString& username) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("永久注销账号"));
  dialog.setModal(true);
  bool answer = false;
  auto* prompt = new DeregisterPrompt(
      username,
      [&](bool yes) {
        answer = yes;
        dialog.done(yes ? QDialog::Accepted : QDialog::Rejected);
      },
      &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(prompt);
  prompt->field()->setFocus(Qt::OtherFocusReason);
  dialog.exec();
  return answer;
}

}  // namespace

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
  if (!out.deregister) out.deregister = askDeregister;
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
