/*
 * Grows the main window on request and answers the client width it has afterwards.
 * `ensureContentWidth` reads the limits over the backdrop channel, resizes through the window
 * controller, then reads the limits again for the width actually reached. Widgets find their
 * controller through `PaneWindowScope`, which keeps it in a dynamic property of an ancestor;
 * without one, a shared fallback throws PaneWindowUnavailable when awaited.
 */
#include "ui/shell/pane_window.h"

#include <QVariant>
#include <algorithm>

#include "ui/engine/platform_channel.h"
#include "ui/engine/window_controller.h"

namespace norvalet::ui {
namespace {

const char kScopeProperty[] = "norvalet.paneWindowController";
const char kLimitsUnreadable[] = "无法读取当前屏幕工作区";

struct ResizeLimits {
  std::optional<double> contentWidth;
  std::optional<double> frameWidth;
  std::optional<double> maximumWidth;
};

// Accepts a width sent as a double or as a 32-bit or 64-bit integer; anything else becomes nullopt
// and counts as absent.
std::optional<double> number(const ChannelValue& value) {
  if (auto d = value.asDouble()) return d;
  if (auto i = value.asInt32()) return static_cast<double>(*i);
  if (auto l = value.asInt64()) return static_cast<double>(*l);
  return std::nullopt;
}

QCoro::Task<ResizeLimits> readLimits(QPointer<PlatformChannel> backdrop) {
  if (!backdrop) throw PaneWindowUnavailable(kLimitsUnreadable);
  const ChannelReply reply = co_await backdrop->call(ChannelSide::Interface, "getResizeLimits");
  if (!reply.isSuccess() || !reply.value().asMap()) throw PaneWindowUnavailable(kLimitsUnreadable);
  co_return ResizeLimits{number(reply.value().value("contentWidth")),
                         number(reply.value().value("frameWidth")),
                         number(reply.value().value("maximumWidth"))};
}

class UnavailablePaneController : public WindowManagerPaneController {
 public:
  QCoro::Task<double> ensureContentWidth(double) override {
    throw PaneWindowUnavailable(kLimitsUnreadable);
    // Not reached, but this co_return makes the method a coroutine, so the exception surfaces at
    // the co_await and not at the call.
    co_return 0.0;
  }
};

struct ScopeHolder {
  std::shared_ptr<WindowManagerPaneController> controller;
};

}  // namespace

ChannelPaneController::ChannelPaneController(PlatformChannel* backdrop, WindowController* window)
    : m_backdrop(backdrop), m_window(window) {}

QCoro::Task<double> ChannelPaneController::ensureContentWidth(double required) {
  const ResizeLimits limits = co_await readLimits(m_backdrop);
  if (!limits.contentWidth || !limits.maximumWidth) throw PaneWindowUnavailable(kLimitsUnreadable);
  const double content = *limits.contentWidth;
  const double maximum = *limits.maximumWidth;
  if (!m_window || content >= maximum || m_window->isMaximized() || m_window->isFullScreen()) {
    co_return content;
  }
  // The early return above leaves content below maximum, which std::clamp needs for its bounds.
  // With a content of 1000, a maximum of 1570 and a frame of 30, a wish of 1200 sets a width of
  // 1230 and a wish of 5000 sets 1600.
  const double target = std::clamp(required, content, maximum);
  if (target <= content) co_return content;
  // The left edge stays: the window grows to the right.
  const QRect bounds = m_window->bounds();
  m_window->setSize(
      QSize(static_cast<int>(std::ceil(target + limits.frameWidth.value_or(0))), bounds.height()));
  // The resize has already been requested, so a failed second read is no error: `after` stays
  // empty and the old width is answered.
  ResizeLimits after;
  try {
    after = co_await readLimits(m_backdrop);
  } catch (const PaneWindowUnavailable&) {
  }
  co_return after.contentWidth.value_or(content);
}

void PaneWindowScope::install(QWidget* root,
                              std::shared_ptr<WindowManagerPaneController> controller) {
  auto* holder = new ScopeHolder{std::move(controller)};
  root->setProperty(kScopeProperty, QVariant::fromValue(static_cast<void*>(holder)));
  // The property holds a bare pointer that owns nothing, so the holder is freed together with the
  // root.
  QObject::connect(root, &QObject::destroyed, [holder] { delete holder; });
}

std::shared_ptr<WindowManagerPaneController> PaneWindowScope::of(const QWidget* context) {
  // The search starts at the widget itself, and the nearest installed scope wins.
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    const QVariant value = w->property(kScopeProperty);
    if (value.isValid()) return static_cast<ScopeHolder*>(value.value<void*>())->controller;
  }
  static const auto fallback = std::make_shared<UnavailablePaneController>();
  return fallback;
}

}  // namespace norvalet::ui
