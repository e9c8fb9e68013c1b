// Draws the scalable application icon as a square PNG of one size (a build step).
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: norvalet-icon-render SVG SIZE PNG\n");
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  // toInt gives 0 for text that is not a whole number, so "abc", "0" and "-16" all end at the
  // check below with exit code 1, before anything is drawn.
  const int size = QString::fromLatin1(argv[2]).toInt();
  if (!renderer.isValid() || size <= 0) return 1;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  const QString out = QString::fromLocal8Bit(argv[3]);
  // save() does not create folders, so the one that holds the output is made first.
  QDir().mkpath(QFileInfo(out).path());
  return image.save(out, "PNG") ? 0 : 1;
}
