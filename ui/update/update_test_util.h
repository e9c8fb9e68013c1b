// The update screens' test bench: a scripted core link, the fake clock, preferences in a
// temporary folder, the real update controller over them, a shown window to open dialogs in and
// an exit that only counts.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/update/process_exit.h"

namespace norvalet::ui {

class UpdateBench : public ::testing::Test {
 protected:
  UpdateBench()
      : preferences(dir.filePath("preferences.json"), true), controller(link, preferences, clock) {
    controller.processId = [] { return qint64(4242); };
    window.resize(800, 600);
    window.show();
  }

  ProcessExit countingExit() {
    return [this](int code) { exits.push_back(code); };
  }

  // The shown labels' texts under root.
  static QStringList shownLabels(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
  }
  static QAbstractButton* shownButton(QWidget* root, const QString& name) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
      if (button->isVisibleTo(root) && button->accessibleName() == name) return button;
    }
    return nullptr;
  }

  // Closed layers hide at once and go on a later turn.
  template <typename T>
  static bool gone(const QPointer<T>& layer) {
    return !layer || !layer->isVisible();
  }

  QTemporaryDir dir;
  testing::FakeCoreLink link;
  testing::FakeScheduler clock;
  AppPreferences preferences;
  UpdateController controller;
  QWidget window;
  std::vector<int> exits;
};

}  // namespace norvalet::ui
