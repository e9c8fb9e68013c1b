#include "ui/diagnostics/ui_performance.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <ctime>

namespace norvalet::ui {
namespace {

double toMs(int64_t microseconds) { return static_cast<double>(microseconds) / 1000.0; }

// UTC, milliseconds always, microseconds only when there are any.
std::string isoUtc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(at.time_since_epoch()).count();
  int64_t seconds = us / 1000000;
  int64_t fraction = us % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction / 1000);
  if (fraction % 1000 != 0) text += fmt::format("{:03}", fraction % 1000);
  return text + "Z";
}

}  // namespace

// Widgets have no engine frame timings: this times the window's layout work and its paint by
// handling those two events itself, and reports each paint as one frame.
class UIPerformance::FrameSampler : public QObject {
 public:
  FrameSampler(UIPerformance& owner, QWidget* window) : QObject(window), m_owner(owner) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize) {
      m_owner.interaction(QStringLiteral("resize"));
      return false;
    }
    if (m_inside || (type != QEvent::LayoutRequest && type != QEvent::UpdateRequest)) {
      return false;
    }
    m_inside = true;
    const int64_t start = m_owner.nowUs();
    watched->event(event);
    const int64_t finish = m_owner.nowUs();
    m_inside = false;
    if (type == QEvent::LayoutRequest) {
      if (!m_layoutPending) m_layoutStart = start;
      m_layoutPending = true;
      m_layoutFinish = finish;
      return true;
    }
    FrameTiming frame;
    frame.vsyncStartUs = m_layoutPending ? m_layoutStart : start;
    frame.buildStartUs = m_layoutPending ? m_layoutStart : start;
    frame.buildFinishUs = m_layoutPending ? m_layoutFinish : start;
    frame.rasterStartUs = start;
    frame.rasterFinishUs = finish;
    m_layoutPending = false;
    m_owner.reportFrames({frame});
    m_owner.frameDrawn();
    return true;
  }

 private:
  UIPerformance& m_owner;
  bool m_inside = false;
  bool m_layoutPending = false;
  int64_t m_layoutStart = 0;
  int64_t m_layoutFinish = 0;
};

UIPerformance& UIPerformance::instance() {
  static UIPerformance* instance = new UIPerformance(
      [] { return std::chrono::system_clock::now(); }, std::make_unique<FilePerfLogWriter>());
  return *instance;
}

UIPerformance::UIPerformance(Clock clock, std::unique_ptr<PerfLogWriter> writer)
    : m_clock(std::move(clock)), m_writer(std::move(writer)) {
  m_writePool.setMaxThreadCount(1);
  m_flushTimer.setSingleShot(true);
  m_flushTimer.setInterval(kFlushDelay);
  connect(&m_flushTimer, &QTimer::timeout, this, &UIPerformance::flush);
}

UIPerformance::~UIPerformance() {
  stop();
  m_writePool.waitForDone();
}

int64_t UIPerformance::nowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(m_clock().time_since_epoch())
      .count();
}

void UIPerformance::start(const QString& file, QWidget* window) {
  if (m_enabled) return;
  m_enabled = true;
  m_file = file;
  m_window = window;
  if (window) m_sampler = new FrameSampler(*this, window);
}

void UIPerformance::stop() {
  if (!m_enabled) return;
  flush();
  m_enabled = false;
  m_flushTimer.stop();
  if (m_sampler) {
    if (m_window) m_window->removeEventFilter(m_sampler);
    delete m_sampler;
    m_sampler = nullptr;
  }
  m_afterFrame.clear();
}

void UIPerformance::count(const QString& name) {
  if (m_enabled) ++m_counters[name];
}

void UIPerformance::interaction(const QString& name) {
  if (!m_enabled) return;
  m_interaction = name;
  m_deadline = m_clock() + kSamplingWindow;
  if (!m_flushTimer.isActive()) m_flushTimer.start();
}

void UIPerformance::page(const QString& name) {
  if (!m_enabled) return;
  m_page = name;
  const int sequence = ++m_pageSequence;
  const int64_t started = nowUs();
  interaction(QStringLiteral("page"));
  m_afterFrame.push_back([this, sequence, started, name] {
    if (!m_enabled || sequence != m_pageSequence) return;
    nlohmann::ordered_json record;
    record["event"] = "page_post_frame";
    record["page"] = name.toStdString();
    record["elapsed_ms"] = toMs(nowUs() - started);
    write(record);
  });
}

void UIPerformance::frameDrawn() {
  std::vector<std::function<void()>> waiting;
  waiting.swap(m_afterFrame);
  for (auto& step : waiting) step();
}

void UIPerformance::reportFrames(const std::vector<FrameTiming>& frames) {
  if (!m_enabled || m_clock() > m_deadline) return;
  for (const FrameTiming& f : frames) {
    m_buildMs.push_back(toMs(f.buildFinishUs - f.buildStartUs));
    m_rasterMs.push_back(toMs(f.rasterFinishUs - f.rasterStartUs));
    m_totalMs.push_back(toMs(f.rasterFinishUs - f.vsyncStartUs));
  }
}

double UIPerformance::percentile95(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<size_t>(std::ceil(static_cast<double>(values.size()) * 0.95));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double UIPerformance::frameBudgetMs() const {
  const QScreen* screen = m_window ? m_window->screen() : nullptr;
  const double rate = screen ? screen->refreshRate() : 0;
  return 1000.0 / (rate > 0 ? rate : 60.0);
}

void UIPerformance::flush() {
  m_flushTimer.stop();
  if (m_totalMs.empty() && m_counters.empty()) return;
  const double budget = frameBudgetMs();
  auto over = [budget](const std::vector<double>& v) {
    return std::count_if(v.begin(), v.end(), [budget](double ms) { return ms > budget; });
  };
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (const auto& [name, value] : m_counters) counters[name.toStdString()] = value;
  nlohmann::ordered_json record;
  record["event"] = "frames";
  record["interaction"] = m_interaction.toStdString();
  record["page"] = m_page.toStdString();
  record["frame_count"] = m_totalMs.size();
  record["build_p95_ms"] = percentile95(m_buildMs);
  record["raster_p95_ms"] = percentile95(m_rasterMs);
  record["total_p95_ms"] = percentile95(m_totalMs);
  record["total_max_ms"] =
      m_totalMs.empty() ? 0.0 : *std::max_element(m_totalMs.begin(), m_totalMs.end());
  record["build_over_budget"] = over(m_buildMs);
  record["raster_over_budget"] = over(m_rasterMs);
  record["hitches_over_50ms"] =
      std::count_if(m_totalMs.begin(), m_totalMs.end(), [](double ms) { return ms >= kHitchMs; });
  record["counters"] = counters;
  write(record);
  m_buildMs.clear();
  m_rasterMs.clear();
  m_totalMs.clear();
  m_counters.clear();
}

void UIPerformance::write(const nlohmann::ordered_json& record) {
  if (m_file.isEmpty() || m_pendingWrites >= kMaxPendingWrites) return;
  nlohmann::ordered_json line;
  line["at"] = isoUtc(m_clock());
  for (const auto& [key, value] : record.items()) line[key] = value;
  QByteArray bytes = QByteArray::fromStdString(line.dump() + "\n");
  ++m_pendingWrites;
  m_writePool.start([this, writer = m_writer, path = m_file, bytes = std::move(bytes)] {
    // Whatever the step does, the record is all that may be lost: the log never raises an
    // error into the interface, and the pending count always comes down.
    try {
      writer->append(path, bytes);
    } catch (...) {
    }
    QMetaObject::invokeMethod(
        this, [this] { --m_pendingWrites; }, Qt::QueuedConnection);
  });
}

PerformanceSurface::PerformanceSurface(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  qApp->installEventFilter(this);
}

PerformanceSurface::~PerformanceSurface() { qApp->removeEventFilter(this); }

bool PerformanceSurface::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && isAncestorOf(widget))
      UIPerformance::instance().interaction(QStringLiteral("scroll"));
  }
  return false;
}

}  // namespace norvalet::ui
