// The moments feed and the crop dialog on large pictures. BM_FeedScroll: a feed of 300 posts
// with nine local 4000 by 3000 JPEGs each, scrolled by 120 pixels a frame; each frame is the
// scroll, the feed's pass over which cells are near and the paint (pictures decode on workers
// and arrive between frames). BM_CropLoad, BM_CropZoomStep
// and BM_CropSave: an 8000 by 6000 JPEG in the crop dialog.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/ui/offscreen_bench_main.h"
#include "ui/app/app_state.h"
#include "ui/crop/image_crop_dialog.h"
#include "ui/icons/app_icon.h"
#include "ui/media/bounded_image.h"
#include "ui/moments/moment_cell.h"
#include "ui/moments/moments_view.h"
#include "ui/shell/app_theme.h"

namespace norvalet::ui {
namespace {

// Builds its test pictures once in a folder kept for the whole process, then drives real widgets
// on the calling thread. The scroll and zoom benchmarks bracket their steps with a steady clock
// and a thread CPU clock, gather the differences in vectors and publish quantiles as counters; the
// library's own time covers the whole iteration, set-up of the window included where the loop
// creates it. Widgets are rendered into an image whose device pixel ratio is the scale argument.
// Events are processed by explicit calls, so the feed's pending work is handled between measured
// frames.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The index is cut down to a whole number, without interpolation: of 100 sorted values, 0.5
  // picks index 49, 0.95 picks 94 and 1.0 the last, the worst.
  return values[size_t(q * double(values.size() - 1))];
}

// Counts the calling thread alone, so work on decoding threads is not in it. Only the difference
// of two readings taken on the same thread means anything.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The process's resident memory now and at its peak, in MiB.
double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The kernel gives this figure in units of 1024 bytes, so "VmRSS: 204800 kB" becomes 200.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  }
  return 0;
}
double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. It is a high-water mark of the process that does not fall
  // again, so a later run also carries the peak of the runs before it.
  return double(usage.ru_maxrss) / 1024;
}

// A photograph-sized JPEG: a gradient with a pattern, so that it does not compress to nothing.
QString writeJpeg(const QTemporaryDir& dir, const QString& name, QSize size, QColor tint) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient fill(0, 0, size.width(), size.height());
  fill.setColorAt(0, tint);
  fill.setColorAt(1, tint.darker(300));
  painter.fillRect(image.rect(), fill);
  painter.setPen(QPen(QColor(255, 255, 255, 90), 9));
  // Each line runs from x on the top edge to width - x on the bottom one, so they all cross at the
  // centre; a width of 4000 gives 25 lines.
  for (int x = 0; x < size.width(); x += 160) painter.drawLine(x, 0, size.width() - x, size.height());
  painter.end();
  const QString path = dir.filePath(name);
  image.save(path, "JPG", 85);
  return path;
}

// The static directory is made on first use and removed when the process ends, so its files
// outlast a single benchmark call and can be shared by later ones.
const QTemporaryDir& pictures() {
  static QTemporaryDir dir;
  return dir;
}

void BM_FeedScroll(benchmark::State& state) {
  const double scale = double(state.range(0));
  constexpr int kPosts = 300, kPerPost = 9;
  // Nine photographs, each under 300 names (hard links): every picture of the feed is a file
  // of its own to decode, without encoding 2,700 JPEGs first.
  static std::vector<QString> files;
  if (files.empty()) {
    for (int i = 0; i < kPerPost; ++i) {
      files.push_back(writeJpeg(pictures(), QStringLiteral("photo-%1.jpg").arg(i), {4000, 3000},
                                QColor::fromHsv(i * 40, 160, 230)));
    }
  }
  const auto nameOf = [](int post, int picture) {
    return pictures().filePath(QStringLiteral("post-%1-%2.jpg").arg(post).arg(picture));
  };
  for (int p = 0; p < kPosts; ++p) {
    for (int i = 0; i < kPerPost; ++i) {
      const QByteArray name = QFile::encodeName(nameOf(p, i));
      // The second scale finds the names already there and skips them, as link() fails on an
      // existing name.
      if (!QFile::exists(nameOf(p, i))) ::link(QFile::encodeName(files[size_t(i)]).constData(), name.constData());
    }
  }
  AppState app;
  auto identity = std::make_shared<Identity>();
  identity->userId = QStringLiteral("me");
  identity->username = QStringLiteral("me");
  app.setIdentity(identity);
  auto list = std::make_shared<std::vector<Shared<MomentPost>>>();
  for (int p = 0; p < kPosts; ++p) {
    auto post = std::make_shared<MomentPost>();
    post->postId = QStringLiteral("post-%1").arg(p);
    post->authorUserId = QStringLiteral("friend-%1").arg(p % 7);
    post->authorName = QStringLiteral("Friend %1").arg(p % 7);
    post->sigVerified = true;
    post->text = QStringLiteral("Harbour walk, day %1").arg(p);
    // Each post is 600 seconds older than the one before it, so the list runs from newest to
    // oldest.
    post->createdAt = TimePoint(std::chrono::seconds(1'700'000'000 - p * 600));
    for (int i = 0; i < kPerPost; ++i) {
      MomentImage image;
      image.blobId = QStringLiteral("blob-%1-%2").arg(p).arg(i);
      image.localPath = nameOf(p, i);
      image.width = 4000;
      image.height = 3000;
      post->images.push_back(image);
    }
    list->push_back(std::move(post));
  }
  app.moments().setMoments(list);
  // Read after the posts are built, so rss_end_mib leaves out the list itself and shows what the
  // window and its pictures add.
  const double rssBefore = residentMiB();
  std::vector<double> frames, cpu;
  const int decodesBefore = PictureDecodes::decodes();
  for (auto _ : state) {
    frames.clear();
    cpu.clear();
    QWidget window;
    window.resize(919, 803);
    auto* view = new MomentsView(app, {}, {}, QtScheduler::instance(), &window);
    view->setGeometry(window.rect());
    window.show();
    QCoreApplication::processEvents();
    // At scale 2 the image has 1838 by 1606 pixels, while the ratio set below keeps the painted
    // area at 919 by 803 logical units.
    QImage frame(QSize(919, 803) * scale, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(scale);
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    // The maximum is read again on every pass because handling events may change the layout. The
    // bar clamps its value, so a last step shorter than 120 pixels still lands on the maximum and
    // ends the loop.
    while (bar->value() < bar->maximum()) {
      QCoreApplication::processEvents();
      const double cpuStart = threadCpuMs();
      const auto start = std::chrono::steady_clock::now();
      bar->setValue(bar->value() + 120);
      view->render(&frame);
      const auto end = std::chrono::steady_clock::now();
      cpu.push_back(threadCpuMs() - cpuStart);
      frames.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Taken while the window is still alive, so the memory the feed holds at its end is counted.
    state.counters["rss_end_mib"] = residentMiB() - rssBefore;
  }
  state.counters["frames"] = double(frames.size());
  state.counters["median_ms"] = quantile(frames, 0.5);
  state.counters["p95_ms"] = quantile(frames, 0.95);
  state.counters["worst_ms"] = quantile(frames, 1.0);
  state.counters["cpu_p95_ms"] = quantile(cpu, 0.95);
  state.counters["peak_rss_mib"] = peakMiB();
  state.counters["decodes"] = PictureDecodes::decodes() - decodesBefore;
}
BENCHMARK(BM_FeedScroll)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Encoded on the first call only. Callers ask for the path before their loop or with the timer
// paused, which keeps the encoding out of the results.
const QString& largeJpeg() {
  static const QString path =
      writeJpeg(pictures(), QStringLiteral("large.jpg"), {8000, 6000}, QColor(0x3C, 0x8D, 0xBC));
  return path;
}

void BM_CropLoad(benchmark::State& state) {
  const QString& path = largeJpeg();
  for (auto _ : state) {
    ImageCropDialog dialog(path, state.range(0) != 0);
    benchmark::DoNotOptimize(dialog.picture().constBits());
  }
}
BENCHMARK(BM_CropLoad)->ArgName("cover")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One zoom step about the preview's centre and the dialog repainted at 1280 by 800.
void BM_CropZoomStep(benchmark::State& state) {
  const double scale = double(state.range(0));
  ImageCropDialog dialog(largeJpeg(), true);
  dialog.resize(1280, 800);
  dialog.show();
  QCoreApplication::processEvents();
  QImage frame(QSize(1280, 800) * scale, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(scale);
  const QPointF centre(640, 400);
  std::vector<double> steps, cpu;
  for (auto _ : state) {
    steps.clear();
    cpu.clear();
    // Every iteration starts from the reset frame and with empty vectors, so the counters describe
    // the 100 steps of the last iteration.
    dialog.reset();
    for (int i = 0; i < 100; ++i) {
      const double cpuStart = threadCpuMs();
      const auto start = std::chrono::steady_clock::now();
      // Fifty steps in multiply the zoom by about 4.4, and fifty steps out undo that, so a range
      // of magnifications is painted rather than one.
      dialog.transform(centre, centre, dialog.zoom() * (i < 50 ? 1.03 : 1 / 1.03));
      dialog.render(&frame);
      steps.push_back(std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - start)
                          .count());
      cpu.push_back(threadCpuMs() - cpuStart);
    }
  }
  state.counters["step_median_ms"] = quantile(steps, 0.5);
  state.counters["step_p95_ms"] = quantile(steps, 0.95);
  state.counters["step_worst_ms"] = quantile(steps, 1.0);
  state.counters["step_cpu_p95_ms"] = quantile(cpu, 0.95);
}
BENCHMARK(BM_CropZoomStep)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Confirming the frame: the crop rendered, encoded as PNG and written into its private folder.
void BM_CropSave(benchmark::State& state) {
  const bool cover = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* dialog = new ImageCropDialog(largeJpeg(), cover);
    dialog->resize(1280, 800);
    dialog->show();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    dialog->save();
    // The save finishes through the event loop, so events must be processed here. The wait ends
    // once no save is running and either a path or an error text is present.
    while (dialog->saving() || (!dialog->croppedPath() && dialog->errorText().isEmpty())) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.PauseTiming();
    // The path is read from the dialog, so the file has to be released before the dialog is
    // deleted.
    if (dialog->croppedPath()) releaseCroppedFile(*dialog->croppedPath());
    delete dialog;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CropSave)->ArgName("cover")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace norvalet::ui

// The lambda captures nothing, which lets it convert to the plain function pointer the helper
// takes. It is called after the application exists and before any benchmark builds a widget.
int main(int argc, char** argv) {
  // The program's own style and theme: its scroll bars and fonts are what a frame paints.
  return norvalet::ui::runOffscreenBenchmarks(argc, argv, [] {
    norvalet::ui::applyAppTheme(norvalet::ui::buildAppTheme(norvalet::ui::Brightness::light), 1.0);
  });
}
