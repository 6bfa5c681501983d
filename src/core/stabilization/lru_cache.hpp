#pragma once
// A map of bounded size that drops its least recently used entry to make room.
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <utility>

namespace vantorix_core::stabilization {

template <typename Key, typename Value>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
    // A copy has the same entries in the same recency order; its index points into its own
    // list, never into the original's.
    LruCache(const LruCache& other) : capacity_(other.capacity_), items_(other.items_) { rebuild_index(); }
    LruCache& operator=(const LruCache& other) {
        if (this != &other) {
            LruCache copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    LruCache(LruCache&&) noexcept = default;
    LruCache& operator=(LruCache&&) noexcept = default;

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    // Recency unchanged.
    bool contains(const Key& key) const { return index_.contains(key); }

    // The value under `key`, which becomes the most recent; null when absent.
    Value* get(const Key& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        items_.splice(items_.begin(), items_, it->second);
        return &it->second->second;
    }
    // Recency unchanged.
    const Value* peek(const Key& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    // Inserts as the most recent entry, replacing a value under the same key or else
    // dropping the least recent one when full. A dropped value is destroyed only after the
    // cache is consistent again, so its destructor may use the cache.
    void put(Key key, Value value) {
        std::optional<Value> dropped;
        if (const auto it = index_.find(key); it != index_.end()) {
            dropped.emplace(std::move(it->second->second));
            it->second->second = std::move(value);
            items_.splice(items_.begin(), items_, it->second);
            return;
        }
        std::list<std::pair<Key, Value>> evicted;
        if (index_.size() >= capacity_) {
            evicted.splice(evicted.begin(), items_, std::prev(items_.end()));
            index_.erase(evicted.front().first);
        }
        items_.emplace_front(key, std::move(value));
        index_.emplace(std::move(key), items_.begin());
    }

    // Removes the entry under `key`; whether there was one. The value is destroyed after the
    // cache is consistent again.
    bool remove(const Key& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return false;
        std::list<std::pair<Key, Value>> dropped;
        dropped.splice(dropped.begin(), items_, it->second);
        index_.erase(it);
        return true;
    }

    // Visits every entry from the most to the least recently used; recency unchanged.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const auto& [key, value] : items_) visit(key, value);
    }

    void clear() {
        std::list<std::pair<Key, Value>> dropped;
        dropped.swap(items_);
        index_.clear();
    }

private:
    void rebuild_index() {
        index_.clear();
        for (auto it = items_.begin(); it != items_.end(); ++it) index_.emplace(it->first, it);
    }

    std::size_t capacity_;
    std::list<std::pair<Key, Value>> items_;  // most recent first
    std::map<Key, typename std::list<std::pair<Key, Value>>::iterator> index_;
};

}  // namespace vantorix_core::stabilization
