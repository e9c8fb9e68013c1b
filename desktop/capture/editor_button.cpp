/*
 * Paints the editor's buttons by hand and names them, with a single index choosing the label, the
 * highlight and the icon. Painting goes from back to front: the surface, the highlight for the
 * current tool or the pointer, the icon or the Done text, then the focus frame. The current tool,
 * colour and width are read from the shared model at paint time. Nothing here listens to the
 * model, so its owner must keep it alive as long as the button and repaint the button after the
 * model changes.
 */
#include "desktop/capture/editor_button.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "desktop/capture/annotation_painter.h"

namespace norvalet::desktop {

namespace {

// Rounds to the nearest whole pixel: 12 at a scale of 1.3 is 15.6 and gives 16.
int px(qreal length, qreal s) { return int(std::lround(length * s)); }

// Goes through fromRgba because building a QColor directly from the number would drop its alpha
// byte.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

}  // namespace

QString editorButtonLabel(int index, EditorMode mode) {
  // The first tool marks a region over a capture and crops an image being edited.
  if (index == 0 && mode == EditorMode::Edit) return QStringLiteral("裁剪");
  // The position in this table is the button index: 0 to 11 are the tools, 12 to 17 the actions,
  // 18 to 23 the colours, 24 to 26 the widths and 27 more tools. An entry put in the middle would
  // shift the labels of those after it.
  static const char* const kLabels[] = {
      "选区 C", "选择 V", "矩形 R",   "椭圆 O", "直线 L", "箭头 A", "画笔 P",
      "高亮 H", "序号 N", "马赛克 M", "遮挡 B", "文字 T", "撤销",   "重做",
      "复制",   "保存",   "完成",     "取消",   "红色",   "黄色",   "绿色",
      "蓝色",   "白色",   "黑色",     "细",     "中",     "粗",     "更多工具"};
  // The bound follows the table's length. Negative indexes and those past the table go on to the
  // switch, where an unknown one yields an empty string.
  if (index >= 0 && index < int(std::size(kLabels))) return QString::fromUtf8(kLabels[index]);
  switch (index) {
    case editor_button::kMinimize:
      return QStringLiteral("最小化");
    case editor_button::kMaximize:
      return QStringLiteral("最大化");
    case editor_button::kClose:
      return QStringLiteral("关闭");
    case editor_button::kPin:
      return QStringLiteral("置顶");
    default:
      return {};
  }
}

void EditorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The whole rectangle is filled first, so the corners left free by the rounded highlights show
  // the surface colour.
  p.fillRect(rect(), argb(m_panel ? (m_dark ? 0xFF242424 : 0xFFF7F7F7)
                                  : (m_dark ? 0xFF3B3B3D : 0xFFE3E3E5)));
  QColor icon = !isEnabled() ? argb(m_dark ? 0xFF4B4B4B : 0xFFAAAEB4)
                             : argb(m_dark ? 0xFFD7D7D8 : 0xFF41464E);
  const QRectF inset = QRectF(rect()).adjusted(2, 2, -2, -2);
  // Tool buttons share their numbers with the model's tools. This test comes before the hover
  // test, so the current tool keeps its green under the pointer.
  if (m_index < 12 && m_index == m_model.tool()) {
    p.setPen(Qt::NoPen);
    p.setBrush(argb(m_dark ? 0xFF16402C : 0xFFDDF4E9));
    p.drawRoundedRect(inset, 5, 5);
    icon = argb(m_dark ? 0xFF1ECD78 : 0xFF0A8F50);
  } else if (isEnabled() && (underMouse() || isDown())) {
    p.setPen(Qt::NoPen);
    p.setBrush(argb(m_dark ? 0xFF343436 : 0xFFE8EBEF));
    p.drawRoundedRect(inset, 5, 5);
  }
  // Set after the choices above, so the cancel cross is red whatever they picked.
  if (m_index == 17) icon = argb(0xFFD44242);
  // Done shows text on a full-size green plate, which covers the hover highlight drawn before it.
  // drawIcon has no case for this index.
  if (m_index == 16) {
    p.setPen(Qt::NoPen);
    p.setBrush(argb(m_dark ? 0xFF00A361 : 0xFF00C375));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    QFont font(QString::fromLatin1(kEditorFontFamily));
    font.setPixelSize(px(12, m_s));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("完成"));
  } else {
    drawIcon(p, icon);
  }
  if (hasFocus()) {
    // Without antialiasing the one-pixel frame stays sharp. drawRect covers one pixel more than
    // the width it is given, so on a button 32 wide the frame runs from pixel 1 to pixel 30.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(argb(0xFF0A9E56));
    p.setBrush(Qt::NoBrush);
    p.drawRect(1, 1, width() - 3, height() - 3);
  }
}

// Icons are drawn on a grid of 20 by 20 units, centred in the button and scaled by m_s. The pen
// scales with the grid, so lines keep their proportions.
void EditorButton::drawIcon(QPainter& p, const QColor& color) const {
  const qreal unit = m_s;
  p.save();
  // The shift comes before the scaling and is therefore in widget pixels: at width 40 and scale
  // 1.5 it is 20 - 15 = 5, and the grid covers 5 to 35.
  p.translate(width() / 2.0 - 10 * unit, height() / 2.0 - 10 * unit);
  p.scale(unit, unit);
  QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Marks the chosen colour or width, or a pinned window. It replaces the painter's pen and brush,
  // so it comes last in its cases.
  const auto ring = [&](QColor c, qreal width) {
    p.setPen(QPen(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 9, 9);
  };
  switch (m_index) {
    case 0:
      p.drawPolyline(QPolygonF({{6, 2}, {6, 14}, {18, 14}}));
      p.drawPolyline(QPolygonF({{2, 6}, {14, 6}, {14, 18}}));
      break;
    case 1:
      p.drawPolygon(QPolygonF({{5, 3}, {15, 11}, {10, 12}, {13, 17}, {11, 18}, {8, 13}, {5, 16}}));
      break;
    case 2:
      p.drawRect(QRectF(3, 5, 14, 10));
      break;
    case 3:
      p.drawEllipse(QRectF(3, 5, 14, 10));
      break;
    case 4:
      p.drawLine(QPointF(4, 16), QPointF(16, 4));
      break;
    case 5:
      p.drawLine(QPointF(4, 16), QPointF(16, 4));
      p.drawPolyline(QPolygonF({{9, 4}, {16, 4}, {16, 11}}));
      break;
    case 6:
      p.drawPolygon(QPolygonF({{4, 16}, {5, 12}, {14, 3}, {17, 6}, {8, 15}}));
      break;
    case 7:
      p.drawPolygon(QPolygonF({{4, 17}, {6, 12}, {13, 5}, {16, 8}, {9, 15}}));
      p.drawLine(QPointF(3, 18), QPointF(17, 18));
      break;
    case 8: {
      p.drawEllipse(QPointF(10, 10), 7, 7);
      p.drawPolyline(QPolygonF({{8.5, 8}, {10, 6.5}, {10, 13.5}}));
      break;
    }
    case 9:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          // An even sum of row and column keeps five of the nine squares, a checkerboard with
          // filled corners.
          if ((row + col) % 2 == 0) p.drawRect(QRectF(2 + col * 6, 2 + row * 6, 4, 4));
        }
      }
      break;
    case 10:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRect(QRectF(3, 5, 14, 10));
      break;
    case 11:
      p.drawLine(QPointF(4, 4), QPointF(16, 4));
      p.drawLine(QPointF(10, 4), QPointF(10, 17));
      break;
    case 12:
    case 13: {
      // Redo is the undo arrow mirrored within the grid: x becomes 20 - x, so the tail starts at
      // 15 instead of 5.
      if (m_index == 13) {
        p.translate(20, 0);
        p.scale(-1, 1);
      }
      QPainterPath tail(QPointF(5, 8));
      tail.cubicTo(QPointF(12, 8), QPointF(17, 10), QPointF(15, 16));
      p.drawPath(tail);
      p.drawPolyline(QPolygonF({{8, 4}, {4, 8}, {8, 12}}));
      break;
    }
    case 14:
      p.drawRect(QRectF(3, 3, 10, 10));
      p.drawRect(QRectF(7, 7, 10, 10));
      break;
    case 15:
      p.drawLine(QPointF(10, 2), QPointF(10, 12));
      p.drawPolyline(QPolygonF({{6, 8}, {10, 12}, {14, 8}}));
      p.drawPolyline(QPolygonF({{3, 13}, {3, 17}, {17, 17}, {17, 13}}));
      break;
    case 17:
      p.drawLine(QPointF(5, 5), QPointF(15, 15));
      p.drawLine(QPointF(15, 5), QPointF(5, 15));
      break;
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: {
      // The six cases must match the entries of kEditorColors: index 20 reads entry 2. The swatch
      // shows its own colour and ignores the `color` argument, even when disabled.
      const quint32 value = kEditorColors[m_index - 18].argb;
      p.setPen(QPen(argb(m_dark ? 0xFF6E6E6E : 0xFF9BA0A6), 0.6));
      p.setBrush(argb(value));
      p.drawEllipse(QPointF(10, 10), 6, 6);
      if (m_model.color() == value) ring(argb(0xFF0A9E56), 1.6);
      break;
    }
    case 24:
    case 25:
    case 26: {
      // Dot diameters in grid units, chosen for the icon. They are not the stroke widths, which
      // come from kEditorWidths.
      static constexpr qreal kDots[] = {4, 6, 10};
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      const qreal d = kDots[m_index - 24];
      p.drawEllipse(QPointF(10, 10), d / 2, d / 2);
      // Exact comparison works as the preset widths are whole numbers. A width set from the
      // keyboard, such as 3, matches no preset and leaves all three dots without a ring.
      if (m_model.width() == kEditorWidths[m_index - 24]) ring(argb(0xFF0A9E56), 1.4);
      break;
    }
    case editor_button::kMoreTools:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (qreal x : {4.0, 10.0, 16.0}) p.drawEllipse(QPointF(x, 10), 1.5, 1.5);
      break;
    case editor_button::kMinimize:
      p.drawLine(QPointF(5, 10), QPointF(15, 10));
      break;
    case editor_button::kMaximize:
      p.drawRect(QRectF(5, 5, 10, 10));
      break;
    case editor_button::kClose:
      p.drawLine(QPointF(5, 5), QPointF(15, 15));
      p.drawLine(QPointF(15, 5), QPointF(5, 15));
      break;
    case editor_button::kPin:
      p.drawLine(QPointF(10, 11), QPointF(10, 17));
      p.drawPolygon(QPolygonF({{7, 3}, {13, 3}, {12, 8}, {15, 11}, {5, 11}, {8, 8}}));
      if (pinned) ring(argb(0xFF00A361), 1.4);
      break;
    default:
      break;
  }
  p.restore();
}

}  // namespace norvalet::desktop
