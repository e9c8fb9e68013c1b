// The main of the user-interface benchmarks: an offscreen application (unless a platform is
// named) with the program's icon font, an optional setup of its own, then the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include "ui/icons/app_icon.h"

namespace norvalet::ui {

inline int runOffscreenBenchmarks(int argc, char** argv, void (*prepare)() = nullptr) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!AppIconGlyphs::load()) return 1;
  if (prepare) prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace norvalet::ui
