// Files: the ordered collection of File records that a Search fills.
#pragma once

#include <cstdint>
#include <vector>

#include <vantor/collection.h>
#include <vantor/file.h>
#include <vantor/file_sink.h>
#include <vantor/object.h>
#include <vantor/variant.h>

namespace vantor {

// Walks the collection as it stood when the enumerator was made, so that changes to the
// collection during a walk neither skip nor repeat an element.
class FileEnumerator : public Object {
 public:
  using Slots = OrderedCollection<File>::Slots;
  explicit FileEnumerator(std::shared_ptr<const Slots> slots) : slots_(std::move(slots)) {}
  // The next element, or null at the end.
  Ref<File> Next() {
    while (next_ < slots_->size()) {
      const Ref<File>& item = (*slots_)[next_++];
      if (item) return item;
    }
    return Ref<File>();
  }
  // Steps over up to `count` elements; false when fewer were left.
  bool Skip(std::size_t count) {
    for (; count > 0; --count)
      if (!Next()) return false;
    return true;
  }
  void Reset() noexcept { next_ = 0; }
  Ref<FileEnumerator> Clone() const {
    auto copy = MakeRef<FileEnumerator>(slots_);
    copy->next_ = next_;
    return copy;
  }

 private:
  std::shared_ptr<const Slots> slots_;  // removed elements are empty slots, passed over
  std::size_t next_ = 0;
};

class Files : public Object, public FileSink {
 public:
  static Ref<Files> Create();

  // Makes a File with FileNameFull set and appends it, under sKey unless sKey is empty.
  Ref<File> Add(Text FileNameFull, TextView sKey = {}) override;
  Ref<File> Item(const Variant& vntIndexKey) const { return items_.Item(vntIndexKey); }
  std::int32_t Count() const noexcept { return items_.Count(); }
  void Remove(const Variant& vntIndexKey) { items_.Remove(vntIndexKey); }
  Ref<FileEnumerator> NewEnum() const { return MakeRef<FileEnumerator>(items_.Snapshot()); }

 protected:
  Files() = default;
  ~Files() override = default;
  friend Files* NewFilesObject();

 private:
  OrderedCollection<File> items_;
};

}  // namespace vantor
