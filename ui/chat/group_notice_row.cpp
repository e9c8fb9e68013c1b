/*
 * Turns a group notice into one Chinese sentence and shows it as a centred, wrapping line. The
 * constructor builds the sentence once through groupNoticeText and keeps it in m_text, which the
 * size methods and the painting then read. An empty sentence makes the row zero high and leaves it
 * unpainted. Measuring and drawing share the same margins and text flags, and they have to stay in
 * step or wrapped lines would be cut off.
 */
#include "ui/chat/group_notice_row.h"

#include <QPainter>
#include <QStringList>

#include "ui/design/theme_follow.h"

namespace norvalet::ui {
namespace {

constexpr int kMarginX = 24;
constexpr int kMarginY = 8;
constexpr int kTextFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

}  // namespace

QString groupNoticeText(const GroupNoticeSummary& notice, const QString& ownUserId,
                        const std::function<QString(const QString&)>& nameOf) {
  // An empty own id matches nobody, not even a notice whose actor id is empty too.
  const auto isUser = [&](const QString& id) { return !ownUserId.isEmpty() && id == ownUserId; };
  const auto name = [&](const QString& id) {
    return isUser(id) ? QStringLiteral("你") : (nameOf ? nameOf(id) : id);
  };
  const QString actor = name(notice.actor);
  QStringList names;
  bool userTargeted = false;
  for (const QString& target : notice.targets) {
    names.append(name(target));
    // One match is enough: with the targets A, the user and B, the flag stays true after B.
    userTargeted = userTargeted || isUser(target);
  }
  const QString targets = names.join(QStringLiteral("、"));
  const QString& op = notice.op;
  // A viewer who is not the creator reads the creation as an invitation; the targets go unused.
  if (op == QLatin1String("create")) {
    return isUser(notice.actor) ? QStringLiteral("你创建了群聊")
                                : actor + QStringLiteral("邀请你加入了群聊");
  }
  if (op == QLatin1String("add")) {
    if (userTargeted) return actor + QStringLiteral("邀请你加入了群聊");
    return actor + QStringLiteral("邀请") + targets + QStringLiteral("加入了群聊");
  }
  if (op == QLatin1String("remove")) {
    if (userTargeted) return QStringLiteral("你被") + actor + QStringLiteral("移出了群聊");
    return actor + QStringLiteral("将") + targets + QStringLiteral("移出了群聊");
  }
  if (op == QLatin1String("rename")) {
    if (notice.name.isEmpty()) return QString();
    return actor + QStringLiteral("修改群名为“") + notice.name + QStringLiteral("”");
  }
  if (op == QLatin1String("admin"))
    return actor + QStringLiteral("将") + targets + QStringLiteral("设为管理员");
  return QString();
}

GroupNoticeRow::GroupNoticeRow(const std::optional<GroupNoticeSummary>& notice,
                               const QString& ownUserId,
                               const std::function<QString(const QString&)>& nameOf,
                               QWidget* parent)
    : QWidget(parent), m_text(notice ? groupNoticeText(*notice, ownUserId, nameOf) : QString()) {
  followTextSize(this, 12, QFont::Normal);
  setAccessibleName(m_text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QRect GroupNoticeRow::textBox(int width) const {
  // The floor of 1 keeps the box usable in a very narrow row: a width of 40 gives 40 - 48 = -8, so
  // 1. The height of 100000 leaves wrapped text room to grow downwards.
  const int inner = std::max(1, width - 2 * kMarginX);
  return fontMetrics().boundingRect(QRect(0, 0, inner, 100000), kTextFlags, m_text);
}

int GroupNoticeRow::heightForWidth(int width) const {
  if (m_text.isEmpty()) return 0;
  return textBox(width).height() + 2 * kMarginY;
}

QSize GroupNoticeRow::sizeHint() const {
  if (m_text.isEmpty()) return QSize(0, 0);
  return QSize(fontMetrics().horizontalAdvance(m_text) + 2 * kMarginX,
               fontMetrics().height() + 2 * kMarginY);
}

void GroupNoticeRow::paintEvent(QPaintEvent*) {
  if (m_text.isEmpty()) return;
  QPainter painter(this);
  painter.setPen(QColor::fromRgba(kGroupNoticeColor));
  painter.drawText(
      QRect(kMarginX, kMarginY, std::max(1, width() - 2 * kMarginX), height() - 2 * kMarginY),
      kTextFlags, m_text);
}

}  // namespace norvalet::ui
