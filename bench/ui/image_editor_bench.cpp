// The image editor's costs on large captures: rebuilding the composite (the frozen canvas with
// every mark drawn again) after a change, a mosaic over the whole canvas, the frame of a drag
// through the real editor window, and the PNG a capture is answered with, Qt's writer beside
// libpng at the same compression level. Offscreen unless QT_QPA_PLATFORM says otherwise; the
// drag's frame on an X server, where the window's flush is the server's copy:
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 3840x2200x24"
//     build/default/bench/ui/ui_image_editor_bench   (one command line)
#include <benchmark/benchmark.h>
#include <png.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <random>
#include <vector>

#include "desktop/capture/annotation_painter.h"
#include "desktop/capture/image_editor_model.h"
#include "desktop/capture/image_editor_window.h"

namespace norvalet::desktop {
namespace {

constexpr int kMarks = 200;

// A desktop as a capture sees it: a flat background, windows with title bars and lines of text,
// and a photograph-like gradient in one of them.
QImage desktopPicture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(0x2B, 0x3A, 0x4A));
  QPainter p(&image);
  std::mt19937 random(7);
  QFont font(QString::fromLatin1(kEditorFontFamily));
  font.setPixelSize(std::max(12, size.height() / 120));
  p.setFont(font);
  for (int w = 0; w < 6; ++w) {
    const QRect window(int(random() % unsigned(size.width() * 2 / 3)),
                       int(random() % unsigned(size.height() * 2 / 3)), size.width() / 3,
                       size.height() / 3);
    p.fillRect(window, QColor(0xF4, 0xF4, 0xF6));
    p.fillRect(window.x(), window.y(), window.width(), font.pixelSize() * 2,
               QColor(0xDD, 0xDD, 0xE2));
    if (w == 2) {
      QLinearGradient photo(window.topLeft(), window.bottomRight());
      photo.setColorAt(0, QColor(0x3C, 0x8D, 0xBC));
      photo.setColorAt(1, QColor(0xE8, 0x9F, 0x5A));
      p.fillRect(window.adjusted(20, font.pixelSize() * 3, -20, -20), photo);
      continue;
    }
    p.setPen(QColor(0x22, 0x22, 0x22));
    for (int y = window.y() + font.pixelSize() * 3; y < window.bottom() - font.pixelSize();
         y += font.pixelSize() * 3 / 2) {
      p.drawText(window.x() + 20, y,
                 QStringLiteral("Morning trains run every hour 晨间列车每小时一班 %1").arg(y));
    }
  }
  return image;
}

// 200 marks of every kind spread over the canvas, each about a tenth of its size.
std::vector<Annotation> marksOver(QSize size) {
  static constexpr AnnotationKind kKinds[] = {
      AnnotationKind::Rectangle,  AnnotationKind::Ellipse, AnnotationKind::Line,
      AnnotationKind::Arrow,      AnnotationKind::Pen,     AnnotationKind::Highlighter,
      AnnotationKind::NumberDisc, AnnotationKind::Mosaic,  AnnotationKind::BlackBox,
      AnnotationKind::Note};
  std::mt19937 random(3);
  const auto at = [&](int w, int h) {
    return QPointF(random() % unsigned(w), random() % unsigned(h));
  };
  std::vector<Annotation> marks;
  for (int i = 0; i < kMarks; ++i) {
    Annotation mark;
    mark.kind = kKinds[i % std::size(kKinds)];
    mark.start = at(size.width() * 9 / 10, size.height() * 9 / 10);
    mark.end = mark.start + at(size.width() / 10, size.height() / 10) + QPointF(8, 8);
    mark.color = kEditorColors[i % std::size(kEditorColors)].argb;
    mark.width = kEditorWidths[i % std::size(kEditorWidths)];
    if (mark.kind == AnnotationKind::Pen) {
      for (int k = 0; k < 24; ++k) {
        mark.points.push_back(mark.start + (mark.end - mark.start) * (k / 23.0) +
                              QPointF(0, (k % 2) * 20));
      }
    }
    if (mark.kind == AnnotationKind::NumberDisc) mark.text = QString::number(i / 10 + 1);
    if (mark.kind == AnnotationKind::Note) mark.text = QStringLiteral("Platform 4 站台");
    marks.push_back(std::move(mark));
  }
  return marks;
}

QSize sizeOf(const benchmark::State& state) {
  return QSize(int(state.range(0)), int(state.range(1)));
}

// What the editor does after every change of a mark: the frozen canvas copied, every mark drawn.
void BM_CompositeRebuild(benchmark::State& state) {
  const QImage canvas = desktopPicture(sizeOf(state));
  const std::vector<Annotation> marks = marksOver(canvas.size());
  for (auto _ : state) {
    QImage composite = canvas.copy();
    for (const Annotation& mark : marks) drawAnnotation(composite, mark, 1);
    benchmark::DoNotOptimize(composite.constBits());
  }
  state.counters["marks"] = kMarks;
}
BENCHMARK(BM_CompositeRebuild)
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FullCanvasMosaic(benchmark::State& state) {
  QImage canvas = desktopPicture(sizeOf(state));
  Annotation mosaic;
  mosaic.kind = AnnotationKind::Mosaic;
  mosaic.end = QPointF(canvas.width(), canvas.height());
  for (auto _ : state) {
    drawAnnotation(canvas, mosaic, 1);
    benchmark::DoNotOptimize(canvas.constBits());
  }
  state.counters["block_px"] = mosaicBlockSize(1, mosaic.width);
}
BENCHMARK(BM_FullCanvasMosaic)
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class NoDialogs final : public EditorDialogs {
 public:
  QString chooseSavePath(QWidget*, const QString&) override { return {}; }
  void showError(QWidget*, const QString&) override {}
};

void send(QWidget& window, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, window.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&window, &event);
}

// One frame of a drag in the real editor window over a 3840 by 2160 image carrying 200 marks:
// the pointer's move, the composite rebuilt for the changed mark and the window painted.
void BM_DragRepaint(benchmark::State& state) {
  const QImage source = desktopPicture({3840, 2160});
  ImageEditorModel model;
  NoDialogs dialogs;
  ImageEditorWindow window(model, source, false, *QApplication::clipboard(), dialogs);
  window.resize(3840, 2160 + 40);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return state.SkipWithError("never shown");
  const QPointF origin = window.fit().imageRect.topLeft();
  // The marks drawn as a person draws them: a tool, a press, two moves and the release.
  for (const Annotation& mark : marksOver(source.size())) {
    if (mark.kind == AnnotationKind::Note) continue;
    model.setTool(int(mark.kind));
    send(window, QEvent::MouseButtonPress, origin + mark.start);
    send(window, QEvent::MouseMove, origin + (mark.start + mark.end) / 2);
    send(window, QEvent::MouseMove, origin + mark.end);
    send(window, QEvent::MouseButtonRelease, origin + mark.end);
  }
  window.repaint();
  const size_t marks = model.annotations().size();

  model.setTool(int(AnnotationKind::Rectangle));
  const QPointF from = origin + QPointF(400, 300);
  send(window, QEvent::MouseButtonPress, from);
  std::vector<double> frames;
  int step = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    ++step;
    send(window, QEvent::MouseMove, from + QPointF(step % 1600, (step * 3) % 900));
    window.repaint();
    frames.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  send(window, QEvent::MouseButtonRelease, from + QPointF(100, 100));
  std::sort(frames.begin(), frames.end());
  state.counters["marks"] = double(marks);
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
  state.counters["worst_ms"] = frames.back();
}
BENCHMARK(BM_DragRepaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

// Qt's writer, asked for no compression of its own, leaves zlib at its default level.
constexpr int kZlibLevel = 6;

QByteArray encodeWithQt(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return bytes;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<QByteArray*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// libpng with Qt's own settings for an RGB32 image: 8-bit RGB, the fourth byte dropped.
QByteArray encodeWithLibpng(const QImage& image) {
  QByteArray bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &bytes, &appendPng, nullptr);
  png_set_compression_level(png, kZlibLevel);
  png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < image.height(); ++y) {
    png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

void encode(benchmark::State& state, QByteArray (*encoder)(const QImage&)) {
  const QImage capture = desktopPicture({3840, 2160});
  qsizetype size = 0;
  for (auto _ : state) {
    const QByteArray png = encoder(capture);
    if (png.isEmpty()) return state.SkipWithError("the encoder failed");
    size = png.size();
  }
  state.counters["png_bytes"] = double(size);
}
void BM_PngQImageWriter(benchmark::State& state) { encode(state, &encodeWithQt); }
void BM_PngLibpng(benchmark::State& state) { encode(state, &encodeWithLibpng); }
BENCHMARK(BM_PngQImageWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace norvalet::desktop

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
