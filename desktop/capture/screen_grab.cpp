/*
 * Takes the picture for a capture through Qt and the list of windows through raw XCB requests on
 * Qt's own connection. The two work in different units: screens are placed by logical coordinates
 * and scaled to device pixels, while window rectangles come from the server in its own pixels. A
 * grab fails as a whole if one screen cannot be read; the window list just leaves out what it
 * cannot query.
 */
#include "desktop/capture/screen_grab.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace norvalet::desktop {

namespace {

// XCB allocates replies with malloc, so they are released with free, not delete. A null reply is
// fine, as the deleter is then not called.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&free)>;

template <typename T>
XcbReply<T> own(T* reply) {
  return XcbReply<T>(reply, &free);
}

// The 1 asks for an existing atom only: a name nobody has interned gives XCB_ATOM_NONE, which the
// property readers below skip.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto reply = own(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// The property's 32-bit items, or nothing.
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return {};
  // The request's length counts 32-bit units, so at most 4096 items are read. The reply's length
  // is in bytes: 12 bytes give 3 items.
  auto reply = own(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

// Tries the UTF-8 name first, then the older WM_NAME in whatever type it has; one non-empty value
// is enough.
bool hasTitle(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netName, xcb_atom_t utf8) {
  for (const auto& [property, type] :
       {std::pair{netName, utf8},
        std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_ANY)}}) {
    if (property == XCB_ATOM_NONE) continue;
    auto reply = own(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 256), nullptr));
    if (reply && xcb_get_property_value_length(reply.get()) > 0) return true;
  }
  return false;
}

// Null when Qt does not run on X11, which leaves the window list empty.
xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

QRect virtualGeometry(const QList<QScreen*>& screens) {
  QRect united;
  for (const QScreen* screen : screens) united = united.united(screen->geometry());
  return united;
}

std::expected<ScreenGrab, QString> grabScreens() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QRect virtualRect = virtualGeometry(screens);
  const qreal ratio = screens.isEmpty() ? 1 : screens.front()->devicePixelRatio();
  const qint64 width = std::llround(virtualRect.width() * ratio);
  const qint64 height = std::llround(virtualRect.height() * ratio);
  // The product is taken in 64 bits before the image is allocated. Two 1920x1080 screens side by
  // side at ratio 1 give 3840 * 1080 = 4,147,200 pixels, well within the limit.
  if (width < 1 || height < 1 || width * height > kCanvasPixelLimit) {
    return std::unexpected(QStringLiteral("截图区域过大或没有可用的屏幕。"));
  }
  ScreenGrab grab;
  grab.virtualRect = virtualRect;
  grab.ratio = ratio;
  grab.canvas = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (grab.canvas.isNull()) return std::unexpected(QStringLiteral("无法读取图片，请重试。"));
  // Screens of unequal size leave parts of the union uncovered; these stay black.
  grab.canvas.fill(Qt::black);
  QPainter painter(&grab.canvas);
  for (QScreen* screen : screens) {
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) return std::unexpected(QStringLiteral("无法读取图片，请重试。"));
    // With its own ratio left on, the pixmap would be drawn scaled down; at 1 each of its pixels
    // fills one canvas pixel.
    shot.setDevicePixelRatio(1);
    // Screen coordinates can be negative: with a screen at x -1920 the union starts there too, so
    // that screen lands at 0.
    const QPoint at = screen->geometry().topLeft() - virtualRect.topLeft();
    painter.drawPixmap(QPointF(at) * ratio, shot);
  }
  return grab;
}

std::vector<QRect> snappableWindows() {
  xcb_connection_t* c = x11Connection();
  if (!c) return {};
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (!screen) return {};
  const xcb_window_t root = screen->root;
  const xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
  const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t frame = atom(c, "_NET_FRAME_EXTENTS");
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const std::set<xcb_atom_t> toolTypes = {
      atom(c, "_NET_WM_WINDOW_TYPE_UTILITY"),      atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"),
      atom(c, "_NET_WM_WINDOW_TYPE_DOCK"),         atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP"),
      atom(c, "_NET_WM_WINDOW_TYPE_MENU"),         atom(c, "_NET_WM_WINDOW_TYPE_TOOLTIP"),
      atom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION"), atom(c, "_NET_WM_WINDOW_TYPE_SPLASH")};

  // The window manager's list, bottom first; without one, the root's children, bottom first.
  std::vector<uint32_t> order = cardinals(c, root, stacking, XCB_ATOM_WINDOW);
  if (order.empty()) {
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      order.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  std::vector<QRect> windows;
  // Walking the bottom-first list backwards puts the topmost window first.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const xcb_window_t window = *it;
    auto attributes =
        own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // A window may vanish after it was listed, and its reply is then null. Override-redirect
    // windows, such as popup menus, bypass the window manager.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->override_redirect) {
      continue;
    }
    const std::vector<uint32_t> states = cardinals(c, window, state, XCB_ATOM_ATOM);
    if (std::find(states.begin(), states.end(), hidden) != states.end()) continue;
    const std::vector<uint32_t> types = cardinals(c, window, type, XCB_ATOM_ATOM);
    // Only the first type, the preferred one, is judged; a window that names none counts as an
    // ordinary one.
    if (!types.empty() && toolTypes.contains(types.front())) continue;
    if (!hasTitle(c, window, netName, utf8)) continue;
    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // The geometry's own position is relative to the parent, often a window manager's frame, so
    // the origin is translated to the root instead.
    auto place = own(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!geometry || !place || geometry->width == 0 || geometry->height == 0) continue;
    QRect rect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    const std::vector<uint32_t> extents = cardinals(c, window, frame, XCB_ATOM_CARDINAL);
    if (extents.size() == 4) {
      // The extents come as left, right, top, bottom. With 2, 2, 30, 4 an 800x600 window at (100,
      // 130) becomes 804x634 at (98, 100).
      rect.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    }
    windows.push_back(rect);
  }
  return windows;
}

}  // namespace norvalet::desktop
