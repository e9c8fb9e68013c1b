// Two aids that keep built views alive.
//
// CachedSections keeps every visited section of the main window beneath the current one: a
// section is built once per dependencies value, kept with its scroll positions, inputs and
// loaded state, and shown again without a rebuild. Only the current section is shown; the
// others are hidden, so they take neither pointer nor keyboard focus. A change of the
// dependencies (the window's narrow and list-requested flags) rebuilds every kept section.
//
// StableContent hands back the content it remembered as long as the value describing it stays
// equal.
#pragma once

#include <QApplication>
#include <QStackedLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace norvalet::ui {

template <typename K, typename Deps>
class CachedSections : public QWidget {
 public:
  using Builder = std::function<QWidget*(K key)>;

  CachedSections(K current, Deps deps, Builder builder, QWidget* parent = nullptr)
      : QWidget(parent),
        m_current(current),
        m_deps(std::move(deps)),
        m_builder(std::move(builder)) {
    m_layer = new QStackedLayout(this);
    m_layer->setContentsMargins(0, 0, 0, 0);
    showKey(current);
  }

  void update(K current, const Deps& deps) {
    const bool deps_changed = !(deps == m_deps);
    const K previous = m_current;
    m_current = current;
    if (deps_changed) {
      m_deps = deps;
      // Every kept section is built afresh for the new dependencies.
      for (auto& [key, entry] : m_entries) rebuild(key, entry);
    }
    if (!deps_changed && previous == current && m_entries.count(current)) return;
    showKey(current);
  }

  K current() const { return m_current; }
  // The view built for a key, or none while it has not been visited.
  QWidget* viewOf(K key) const {
    auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : found->second.view;
  }
  std::vector<K> keptKeys() const { return m_order; }

 private:
  struct Entry {
    QWidget* container = nullptr;
    QWidget* view = nullptr;
  };

  void rebuild(K key, Entry& entry) {
    delete entry.view;
    entry.view = m_builder(key);
    entry.container->layout()->addWidget(entry.view);
  }

  void showKey(K key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
      Entry entry;
      entry.container = new QWidget(this);
      auto* box = new QStackedLayout(entry.container);
      box->setContentsMargins(0, 0, 0, 0);
      found = m_entries.emplace(key, entry).first;
      m_order.push_back(key);
      rebuild(key, found->second);
      m_layer->addWidget(entry.container);
    }
    QWidget* focused = QApplication::focusWidget();
    // Covered sections are disabled as well as hidden: a hidden parent alone does not stop a
    // field inside it from taking focus.
    for (auto& [other, entry] : m_entries) entry.container->setEnabled(other == key);
    m_layer->setCurrentWidget(found->second.container);
    // Keys go to the shown section only: focus left in a covered section moves out of it.
    if (focused && !found->second.container->isAncestorOf(focused) && isAncestorOf(focused)) {
      focused->clearFocus();
    }
  }

  K m_current;
  Deps m_deps;
  Builder m_builder;
  QStackedLayout* m_layer = nullptr;
  std::map<K, Entry> m_entries;
  std::vector<K> m_order;
};

template <typename V, typename C>
class StableContent {
 public:
  // The remembered content while `value` equals the remembered value; otherwise remembers and
  // answers the new content.
  const C& build(const V& value, C content) {
    if (!m_value || !(*m_value == value)) {
      m_value = value;
      m_content = std::move(content);
    }
    return *m_content;
  }
  // The same, building the content only when it is needed.
  template <typename Make>
  const C& buildWith(const V& value, Make make) {
    if (!m_value || !(*m_value == value)) {
      m_value = value;
      m_content = make();
    }
    return *m_content;
  }

 private:
  std::optional<V> m_value;
  std::optional<C> m_content;
};

}  // namespace norvalet::ui
