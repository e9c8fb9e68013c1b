/*
 * Answers the interface's calls on the backdrop channel and reports back when the provider's
 * answer changes. A setDarkMode call stores the theme and the answer; themeChanged later applies
 * that same theme again and compares. Both depend on the channel pointer, which detach clears for
 * good.
 */
#include "desktop/backdrop_controller.h"

namespace norvalet::desktop {

using ui::ChannelValue;

BackdropController::BackdropController(ui::PlatformChannel* channel,
                                       std::unique_ptr<BackdropProvider> provider,
                                       LimitsSource limits, QObject* parent)
    : QObject(parent),
      m_channel(channel),
      m_provider(std::move(provider)),
      m_limits(std::move(limits)) {
  // The handler captures this, so it must be removed before the controller dies; the destructor
  // does so through detach.
  m_channel->setHandler(ui::ChannelSide::Host,
                        [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) {
                          handleCall(call, r);
                        });
}

BackdropController::~BackdropController() { detach(); }

void BackdropController::detach() {
  m_backdropRequested = false;
  // When the destructor follows an explicit detach, the channel is already null and nothing is
  // removed twice.
  if (m_channel) m_channel->setHandler(ui::ChannelSide::Host, nullptr);
  m_channel = nullptr;
}

void BackdropController::handleCall(const ui::ChannelCall& call,
                                    const ui::ChannelResponder& responder) {
  if (call.method == QLatin1String("getResizeLimits")) {
    // An unset source and a source without a value end in the same error.
    const std::optional<ResizeLimits> limits = m_limits ? m_limits() : std::nullopt;
    if (!limits) {
      responder.error(QStringLiteral("work_area_unavailable"),
                      QStringLiteral("无法读取当前屏幕工作区"));
      return;
    }
    responder.success(ChannelValue(ChannelValue::Map{
        {"contentWidth", ChannelValue(limits->contentWidth)},
        {"frameWidth", ChannelValue(limits->frameWidth)},
        {"maximumWidth", ChannelValue(limits->maximumWidth)},
    }));
    return;
  }
  if (call.method == QLatin1String("setDarkMode")) {
    const std::optional<bool> dark = call.arguments.asBool();
    if (!dark) {
      responder.error(QStringLiteral("invalid_argument"), QStringLiteral("需要深浅色布尔值"));
      return;
    }
    m_backdropRequested = true;
    m_darkMode = *dark;
    // The sink may still be unset; once set, it gets the theme whatever the provider answers.
    if (m_previewTheme) m_previewTheme(m_darkMode);
    // This answer is also the baseline for themeChanged, so the caller learns it from the reply
    // and gets no notice for it.
    m_backdropActive = m_provider->apply(m_darkMode);
    responder.success(ChannelValue(m_backdropActive));
    return;
  }
  responder.notImplemented();
}

void BackdropController::themeChanged() {
  if (!m_backdropRequested || !m_channel) return;
  const bool active = m_provider->apply(m_darkMode);
  if (active == m_backdropActive) return;
  m_backdropActive = active;
  m_channel->invoke(ui::ChannelSide::Host, QStringLiteral("availabilityChanged"),
                    ChannelValue(active));
}

}  // namespace norvalet::desktop
