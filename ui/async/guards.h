// Guards with which an awaited step re-checks that its reason still stands (see async.h).
#pragma once

#include <QtGlobal>
#include <memory>

namespace norvalet::ui {

// Owned by an object whose asynchronous steps may outlive it; a watch taken from it answers
// false once the owner is gone.
class Liveness {
 public:
  class Watch {
   public:
    Watch() = default;
    explicit Watch(std::weak_ptr<const bool> flag) : m_flag(std::move(flag)) {}
    bool alive() const { return !m_flag.expired(); }
    explicit operator bool() const { return alive(); }

   private:
    std::weak_ptr<const bool> m_flag;
  };

  Liveness() : m_flag(std::make_shared<bool>(true)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  Watch watch() const { return Watch(m_flag); }
  // Ends every watch taken so far (for an owner that is disposed before it is destroyed).
  void end() { m_flag = std::make_shared<bool>(true); }

 private:
  std::shared_ptr<const bool> m_flag;
};

// An epoch counter. A guard taken from it holds while the counter has not moved on.
class Generation {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(std::shared_ptr<const quint64> counter, quint64 taken)
        : m_counter(std::move(counter)), m_taken(taken) {}
    bool holds() const { return m_counter && *m_counter == m_taken; }
    explicit operator bool() const { return holds(); }
    quint64 value() const { return m_taken; }

   private:
    std::shared_ptr<const quint64> m_counter;
    quint64 m_taken = 0;
  };

  Generation() : m_counter(std::make_shared<quint64>(0)) {}

  quint64 current() const { return *m_counter; }
  // Moves the epoch on; every earlier guard stops holding.
  quint64 advance() { return ++*m_counter; }
  Guard guard() const { return Guard(m_counter, *m_counter); }

 private:
  std::shared_ptr<quint64> m_counter;
};

}  // namespace norvalet::ui
