// File: the record of one found file. A plain holder of eight values; nothing is checked,
// converted or derived. The text setters take their value by copy (made by the caller, where it
// may fail) and keep it.
#pragma once

#include <cstdint>
#include <memory>

#include <vantor/convert.h>
#include <vantor/object.h>
#include <vantor/text.h>

namespace vantor {

class File : public Object {
 public:
  // Through the build's object factory, so that on Windows the record is itself the
  // automation object.
  static Ref<File> Create();

  const Text& FileNameFull() const noexcept { return fileNameFull_; }
  void SetFileNameFull(Text value) noexcept { fileNameFull_ = std::move(value); }
  std::int32_t FileAttributes() const noexcept { return fileAttributes_; }
  void SetFileAttributes(std::int32_t value) noexcept { fileAttributes_ = value; }
  const Text& FilePath() const noexcept { return filePath_ ? *filePath_ : EmptyText(); }
  void SetFilePath(Text value) {
    filePath_ = value.empty() ? nullptr : std::make_shared<const Text>(std::move(value));
  }
  // The files of one folder share one unchanging copy of its path.
  void SetFilePath(std::shared_ptr<const Text> value) noexcept { filePath_ = std::move(value); }
  DateTime Accessed() const noexcept { return accessed_; }
  void SetAccessed(DateTime value) noexcept { accessed_ = value; }
  DateTime Modified() const noexcept { return modified_; }
  void SetModified(DateTime value) noexcept { modified_ = value; }
  DateTime Created() const noexcept { return created_; }
  void SetCreated(DateTime value) noexcept { created_ = value; }
  double FileSize() const noexcept { return fileSize_; }
  void SetFileSize(double value) noexcept { fileSize_ = value; }
  const Text& FileName() const noexcept { return fileName_; }
  void SetFileName(Text value) noexcept { fileName_ = std::move(value); }
  // Native only, no property of the automation object: the find record's dwReserved0, which the
  // POSIX find fills with the entry's type as a d_type value (platform/find.h).
  std::uint32_t Kind() const noexcept { return kind_; }
  void SetKind(std::uint32_t value) noexcept { kind_ = value; }

 protected:
  File() = default;
  ~File() override = default;
  friend File* NewFileObject();

 private:
  static const Text& EmptyText() noexcept {
    static const Text empty;
    return empty;
  }

  Text fileName_;
  double fileSize_ = 0;
  DateTime created_ = 0;
  DateTime modified_ = 0;
  DateTime accessed_ = 0;
  std::shared_ptr<const Text> filePath_;  // null: empty
  std::int32_t fileAttributes_ = 0;
  std::uint32_t kind_ = 0;
  Text fileNameFull_;
};

}  // namespace vantor
