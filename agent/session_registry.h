#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/supervised_tunnel.h"
#include "core/stop_signal.h"

namespace kestrova {

// A map that remembers the order in which keys were first recorded; Stop acts on sessions in
// that order. Not synchronised: its owner guards it with the registry lock.
template <typename Value>
class InsertionOrderedMap {
  public:
    using Entry = std::pair<std::string, Value>;

    bool contains(const std::string& key) const { return find(key) != entries_.end(); }

    // Replaces the value of a recorded key in place, or records the key last.
    void set(const std::string& key, Value value) {
        auto it = find(key);
        if (it != entries_.end()) {
            it->second = std::move(value);
        } else {
            entries_.emplace_back(key, std::move(value));
        }
    }

    std::optional<Value> take(const std::string& key) {
        auto it = find(key);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        Value value = std::move(it->second);
        entries_.erase(it);
        return value;
    }

    // The value of a recorded key; null when there is none. Valid until the map changes.
    const Value* find_value(const std::string& key) const {
        auto it = find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    Value* find_value(const std::string& key) {
        auto it = find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }

    std::vector<Entry> take_all() {
        std::vector<Entry> all;
        all.swap(entries_);
        return all;
    }

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    auto find(const std::string& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.first == key; });
    }
    auto find(const std::string& key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.first == key; });
    }

    std::vector<Entry> entries_;
};

// A handled session: its tunnel (empty when no ssh could be started) and its container; `served`
// once the backend was told it started (or it was resumed), so its renter depends on it.
struct SessionEntry {
    std::shared_ptr<agent::SupervisedTunnel> tunnel;
    std::string container_id;
    bool served = false;
};

// A running metrics worker: set `stop` to end it; `finished` is set when its thread has returned.
struct MetricsWorker {
    std::shared_ptr<StopSignal> finished;
    std::shared_ptr<StopSignal> stop;
};

using SessionRegistry = InsertionOrderedMap<SessionEntry>;
using MetricsRegistry = InsertionOrderedMap<MetricsWorker>;

}  // namespace kestrova
