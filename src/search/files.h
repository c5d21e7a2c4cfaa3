// Files: the ordered collection of File records that a Search fills.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/collection.h"
#include "runtime/object.h"
#include "runtime/variant.h"
#include "search/file.h"

namespace vantor {

// Walks a snapshot of the collection taken when it was made, so that changes to the collection
// during a walk neither skip nor repeat an element.
class FileEnumerator : public Object {
 public:
  explicit FileEnumerator(std::vector<Ref<File>> items) : items_(std::move(items)) {}
  // The next element, or null at the end.
  Ref<File> Next() { return next_ < items_.size() ? items_[next_++] : Ref<File>(); }
  // Steps over up to `count` elements; false when fewer were left.
  bool Skip(std::size_t count) {
    bool enough = items_.size() - next_ >= count;
    next_ = enough ? next_ + count : items_.size();
    return enough;
  }
  void Reset() noexcept { next_ = 0; }
  Ref<FileEnumerator> Clone() const {
    auto copy = MakeRef<FileEnumerator>(items_);
    copy->next_ = next_;
    return copy;
  }

 private:
  std::vector<Ref<File>> items_;
  std::size_t next_ = 0;
};

class Files : public Object {
 public:
  static Ref<Files> Create();

  // Makes a File with FileNameFull set and appends it, under sKey unless sKey is empty.
  Ref<File> Add(TextView FileNameFull, TextView sKey = {});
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
