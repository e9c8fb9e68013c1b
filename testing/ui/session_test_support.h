// The session controller over the scripted core link and the fake clock, shared by its tests.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QStringList>

#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/session/session_controller.h"

namespace norvalet::ui::testing {

inline QStringList methodsOf(const FakeCoreLink& link) {
  QStringList methods;
  for (const auto& call : link.calls()) methods << call.method;
  return methods;
}

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    auto link = std::make_unique<FakeCoreLink>();
    m_link = link.get();
    m_controller =
        std::make_unique<SessionController>(m_preferences, m_state, std::move(link), m_clock);
  }
  ~SessionFixture() override {
    QCoro::waitFor(m_controller->dispose());
    settle();
  }

  // A registered device whose list holds these rows, started and settled, calls forgotten.
  void startSignedIn(QJsonArray conversations) {
    m_link->respondWith("session.restore",
                        QJsonObject{{"registered", true},
                                    {"identity", QJsonObject{{"userId", "me"}, {"username", "me"}}}});
    m_link->respondWith("conv.list", QJsonObject{{"conversations", conversations}});
    QCoro::waitFor(m_controller->start());
    settle();
    m_link->clearCalls();
  }

  FakeScheduler m_clock;
  AppState m_state{m_clock};
  AppPreferences m_preferences{QString(), /*persist=*/false};
  FakeCoreLink* m_link = nullptr;
  std::unique_ptr<SessionController> m_controller;
};

}  // namespace norvalet::ui::testing
