// "转发消息": the conversations to forward to, searched by name, and the send. Messages go one
// at a time, and the dialog remembers for each target which of them went: after a failure part
// way it stays open for another try, and that try forwards only the ones that did not go.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/app/models.h"

class QAbstractButton;
class QButtonGroup;
class QLineEdit;
class QVBoxLayout;

namespace norvalet::ui {

class AppState;

class ForwardDialog : public QDialog {
  Q_OBJECT

 public:
  ForwardDialog(AppState& state, std::vector<Shared<MessageSummary>> messages,
                QWidget* parent = nullptr);

  QLineEdit* searchField() const { return m_search; }
  // The conversation rows shown, in list order.
  QList<QAbstractButton*> rows() const;
  QAbstractButton* sendButton() const { return m_send; }
  QAbstractButton* cancelButton() const { return m_cancel; }
  const std::optional<QString>& target() const { return m_target; }
  bool sending() const { return m_sending; }
  // The messages already forwarded to a target.
  QSet<QString> sentTo(const QString& convId) const { return m_sent.value(convId); }

  QCoro::Task<> send();

 private:
  void rebuildRows();
  void syncButtons();

  QPointer<AppState> m_state;
  std::vector<Shared<MessageSummary>> m_messages;
  QLineEdit* m_search;
  QVBoxLayout* m_rows;
  QButtonGroup* m_group;
  QAbstractButton* m_send;
  QAbstractButton* m_cancel;
  std::optional<QString> m_target;
  bool m_sending = false;
  QHash<QString, QSet<QString>> m_sent;
};

// Opens the dialog for these messages (recalled ones left out, by time); "没有可转发的消息"
// instead when none is left. Ends when the dialog closes.
QCoro::Task<> showForwardDialog(QWidget* parent, AppState& state,
                                std::vector<Shared<MessageSummary>> messages);

}  // namespace norvalet::ui
