// The ordered collection of object references with optional string keys.
//
// Rules: positions count from 1; keys compare ignoring case; a number rounds half to even and
// selects by position, a text selects by key. A position the collection does not hold fails with
// 9, a key it does not hold with 5, a key it already holds (on Add) with 457, and any other kind
// of value with 13.
//
// Elements sit in slots in the order added. Removal leaves an empty slot behind and a Fenwick
// tree over the slots counts the live ones, so finding the n-th element, adding and removing are
// all O(log n) (and a position is found directly while nothing has been removed); the slots are
// compacted once the empty ones outnumber the live ones. An enumerator shares the slots as they
// stand; the collection copies them before it changes while one does.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <vantor/error.h>
#include <vantor/object.h>
#include <vantor/text.h>
#include <vantor/variant.h>

namespace vantor {

template <class T>
class OrderedCollection {
 public:
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(live_); }

  void Add(Ref<T> item, TextView key) {
    if (key.empty()) {
      Append(std::move(item));
      return;
    }
    Text folded = FoldCase(key);
    if (slotOfKey_.count(folded)) Raise(errors::kDuplicateKey);
    std::size_t slot = slots_->size();
    auto inserted = slotOfKey_.emplace(std::move(folded), slot).first;
    try {
      keyOfSlot_.emplace(slot, inserted->first);
      Append(std::move(item));
    } catch (...) {
      keyOfSlot_.erase(slot);
      slotOfKey_.erase(inserted);
      throw;
    }
  }

  Ref<T> Item(const Variant& index) const { return (*slots_)[SlotOf(index)]; }

  void Remove(const Variant& index) {
    std::size_t slot = SlotOf(index);
    Own();  // may run out of memory: before anything has changed
    if (auto key = keyOfSlot_.find(slot); key != keyOfSlot_.end()) {
      slotOfKey_.erase(key->second);
      keyOfSlot_.erase(key);
    }
    Ref<T> released = std::move((*slots_)[slot]);
    Adjust(slot + 1, -1);
    --live_;
    if (slots_->size() - live_ > live_ && slots_->size() > 64) {
      try {
        Compact();
      } catch (...) {
        // Compaction only saves space; the collection stays correct without it.
      }
    }
    // `released` goes last, so that whatever its destruction does sees a consistent collection.
  }

  // The slots in collection order as they stand now, empty ones included; later changes to the
  // collection do not reach them.
  using Slots = std::vector<Ref<T>>;
  std::shared_ptr<const Slots> Snapshot() const { return slots_; }

 private:
  // The slots to change: copied first when an enumerator still shares them.
  void Own() {
    if (slots_.use_count() > 1) slots_ = std::make_shared<Slots>(*slots_);
  }

  void Append(Ref<T> item) {
    Own();
    Slots& slots = *slots_;
    // Room first (growing geometrically), so that nothing below can fail half-way.
    if (slots.size() == slots.capacity()) slots.reserve(slots.empty() ? 16 : slots.size() * 2);
    if (tree_.size() == tree_.capacity()) tree_.reserve(tree_.empty() ? 16 : tree_.size() * 2);
    const std::size_t i = slots.size() + 1;  // Fenwick index of the new slot
    const std::size_t low = i & (~i + 1);
    // The new node covers slots (i - low, i]: the new slot plus the ones before it in that range.
    tree_.push_back(static_cast<std::uint32_t>(1 + Prefix(i - 1) - Prefix(i - low)));
    slots.push_back(std::move(item));
    ++live_;
  }

  std::size_t Prefix(std::size_t i) const noexcept {
    std::size_t sum = 0;
    for (; i > 0; i &= i - 1) sum += tree_[i - 1];
    return sum;
  }

  void Adjust(std::size_t i, int delta) noexcept {
    for (; i <= tree_.size(); i += i & (~i + 1)) tree_[i - 1] += delta;
  }

  // The slot of the n-th live element (n from 1 to live_).
  std::size_t SlotOfPosition(std::size_t n) const noexcept {
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 <= tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step <= tree_.size() && tree_[pos + step - 1] < n) {
        pos += step;
        n -= tree_[pos - 1];
      }
    }
    return pos;  // zero-based slot
  }

  std::size_t SlotOf(const Variant& index) const {
    switch (index.kind) {
      case Variant::Kind::kNumber: {
        double position = std::nearbyint(index.number);
        if (!(position >= 1 && position <= static_cast<double>(live_)))
          Raise(errors::kSubscriptOutOfRange);
        const auto n = static_cast<std::size_t>(position);
        return live_ == slots_->size() ? n - 1 : SlotOfPosition(n);
      }
      case Variant::Kind::kText: {
        auto found = slotOfKey_.find(FoldCase(index.text));
        if (found == slotOfKey_.end()) Raise(errors::kInvalidProcedureCall);
        return found->second;
      }
      default:
        Raise(errors::kTypeMismatch);
    }
  }

  // Closes the gaps left by removals. The key maps are rebuilt first, so that running out of
  // memory leaves the collection as it was.
  void Compact() {
    std::unordered_map<Text, std::size_t> slotOfKey;
    std::unordered_map<std::size_t, Text> keyOfSlot;
    for (const auto& [slot, key] : keyOfSlot_) {
      const std::size_t moved = Prefix(slot);  // live slots before it
      slotOfKey.emplace(key, moved);
      keyOfSlot.emplace(moved, key);
    }
    Own();
    Slots& slots = *slots_;
    std::size_t next = 0;
    for (auto& item : slots)
      if (item) slots[next++] = std::move(item);
    slots.resize(next);
    slotOfKey_.swap(slotOfKey);
    keyOfSlot_.swap(keyOfSlot);
    // Every slot is live now: node i covers (i - low(i), i], so it counts low(i) elements.
    tree_.resize(next);
    for (std::size_t i = 1; i <= next; ++i) tree_[i - 1] = static_cast<std::uint32_t>(i & (~i + 1));
  }

  std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
  std::vector<std::uint32_t> tree_;
  std::size_t live_ = 0;
  std::unordered_map<Text, std::size_t> slotOfKey_;  // folded key -> slot
  std::unordered_map<std::size_t, Text> keyOfSlot_;  // slot -> folded key, keyed slots only
};

}  // namespace vantor
