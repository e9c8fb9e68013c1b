// The grey centred line a group notice shows between the messages: who made the group, who
// invited or removed whom, who renamed it and who made whom an administrator.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/models.h"

namespace norvalet::ui {

inline constexpr QRgb kGroupNoticeColor = 0xFF999999;

// The notice's text, empty for an unknown operation or a rename without a name. `ownUserId` is
// empty before the identity is known: then no name reads as "你".
QString groupNoticeText(const GroupNoticeSummary& notice, const QString& ownUserId,
                        const std::function<QString(const QString&)>& nameOf);

// Without a notice, or with an empty text, the row takes no space.
class GroupNoticeRow : public QWidget {
 public:
  GroupNoticeRow(const std::optional<GroupNoticeSummary>& notice, const QString& ownUserId,
                 const std::function<QString(const QString&)>& nameOf, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textBox(int width) const;

  QString m_text;
};

}  // namespace norvalet::ui
