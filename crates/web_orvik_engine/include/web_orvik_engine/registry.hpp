// The hash map behind every registry of the fleet: records keyed by text.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace web_orvik_engine {

// Owns its keys and records. Each record keeps its address for as long as it
// is registered; iteration order is unspecified. Inserting under an existing
// key replaces the record and keeps the stored key. Look-ups take any
// string_view without copying it.
//
// Records live in their own allocations, indexed by a flat open-addressing
// table of (hash, record) pairs. A registration probes one group of that
// table instead of walking a bucket's chain of nodes, and growing the table
// moves 16-byte pairs without touching a record or a key: a node-based map
// visits every node on each rehash, and a flat map of whole records moves
// them all and keeps twice their memory in empty slots.
template <class Value>
class Registry {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<const std::string, Value>;
  using size_type = std::size_t;

 private:
  struct Slot {
    std::size_t hash;
    std::unique_ptr<value_type> entry;
  };
  struct Probe {
    std::size_t hash;
    std::string_view key;
  };
  struct SlotHash {
    using is_transparent = void;
    std::size_t operator()(const Slot& slot) const noexcept { return slot.hash; }
    std::size_t operator()(const Probe& probe) const noexcept { return probe.hash; }
  };
  struct SlotEqual {
    using is_transparent = void;
    bool operator()(const Slot& left, const Slot& right) const noexcept {
      return left.hash == right.hash && left.entry->first == right.entry->first;
    }
    bool operator()(const Probe& probe, const Slot& slot) const noexcept {
      return probe.hash == slot.hash && probe.key == slot.entry->first;
    }
    bool operator()(const Slot& slot, const Probe& probe) const noexcept {
      return (*this)(probe, slot);
    }
  };
  using Index = boost::unordered_flat_set<Slot, SlotHash, SlotEqual>;

  template <class Entry>
  class BasicIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_const_t<Entry>;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;

    BasicIterator() = default;
    explicit BasicIterator(typename Index::const_iterator at) : at_(at) {}

    reference operator*() const { return *at_->entry; }
    pointer operator->() const { return at_->entry.get(); }
    BasicIterator& operator++() {
      ++at_;
      return *this;
    }
    BasicIterator operator++(int) {
      BasicIterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const BasicIterator&, const BasicIterator&) = default;

   private:
    typename Index::const_iterator at_;
  };

 public:
  using iterator = BasicIterator<value_type>;
  using const_iterator = BasicIterator<const value_type>;

  [[nodiscard]] size_type size() const noexcept { return index_.size(); }
  [[nodiscard]] bool empty() const noexcept { return index_.empty(); }
  void clear() noexcept { index_.clear(); }

  iterator begin() noexcept { return iterator(index_.begin()); }
  iterator end() noexcept { return iterator(index_.end()); }
  const_iterator begin() const noexcept { return const_iterator(index_.begin()); }
  const_iterator end() const noexcept { return const_iterator(index_.end()); }

  iterator find(std::string_view key) { return iterator(index_.find(probe(key))); }
  const_iterator find(std::string_view key) const {
    return const_iterator(index_.find(probe(key)));
  }
  [[nodiscard]] bool contains(std::string_view key) const { return index_.contains(probe(key)); }

  // The record under `key`; throws std::out_of_range when there is none, as
  // the standard maps do.
  Value& at(std::string_view key) { return const_cast<Value&>(std::as_const(*this).at(key)); }
  const Value& at(std::string_view key) const {
    const auto found = index_.find(probe(key));
    if (found == index_.end()) {
      throw std::out_of_range("no record under this key");
    }
    return found->entry->second;
  }

  // Stores `value` under `key`, replacing the record already there. Both are
  // taken by reference, so the key may be a member of the value being moved
  // in: the key is read first.
  template <class Key, class Mapped>
  std::pair<iterator, bool> insert_or_assign(Key&& key, Mapped&& value) {
    const Probe wanted = probe(key);
    if (const auto found = index_.find(wanted); found != index_.end()) {
      found->entry->second = std::forward<Mapped>(value);
      return {iterator(found), false};
    }
    return {insert_new(wanted.hash, std::forward<Key>(key), std::forward<Mapped>(value)), true};
  }

  // Stores `value` under `key` unless a record is already there, in which
  // case neither argument is touched. Returns where the key's record is and
  // whether `value` was stored.
  template <class Key, class Mapped>
  std::pair<iterator, bool> try_emplace(Key&& key, Mapped&& value) {
    const Probe wanted = probe(key);
    if (const auto found = index_.find(wanted); found != index_.end()) {
      return {iterator(found), false};
    }
    return {insert_new(wanted.hash, std::forward<Key>(key), std::forward<Mapped>(value)), true};
  }

 private:
  static Probe probe(std::string_view key) noexcept {
    return {std::hash<std::string_view>{}(key), key};
  }

  // For a key the index does not hold yet.
  template <class Key, class Mapped>
  iterator insert_new(std::size_t hash, Key&& key, Mapped&& value) {
    auto entry = std::make_unique<value_type>(std::forward<Key>(key), std::forward<Mapped>(value));
    return iterator(index_.insert(Slot{hash, std::move(entry)}).first);
  }

  Index index_;
};

}  // namespace web_orvik_engine
