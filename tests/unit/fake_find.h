// A scripted find layer: folders and their entries in the order they are to be listed, with
// hooks for refusals and injected faults.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/find.h"
#include "platform/wildcard.h"

namespace vantor::testing {

struct FakeEntry {
  std::string name;
  std::uint32_t attributes = platform::kAttributeArchive;
  std::uint64_t size = 0;
  std::uint64_t created = 0, accessed = 0, written = 0;  // file times
};

class FakeFind : public platform::FindApi {
 public:
  // A folder path as the search hands it over, ending with the separator.
  void AddFolder(const std::string& path, std::vector<FakeEntry> entries, std::uint64_t id = 0) {
    folders_[path] = {std::move(entries), id ? id : ++nextId_};
  }
  // A file with default values.
  static FakeEntry FileEntry(std::string name, std::uint64_t size = 0) {
    FakeEntry entry{std::move(name)};
    entry.size = size;
    return entry;
  }
  static FakeEntry FolderEntry(std::string name, bool link = false) {
    FakeEntry entry{std::move(name)};
    entry.attributes =
        platform::kAttributeDirectory | (link ? platform::kAttributeReparsePoint : 0);
    return entry;
  }
  // "." and ".." followed by the given entries, as a real folder lists.
  static std::vector<FakeEntry> WithDots(std::vector<FakeEntry> entries) {
    entries.insert(entries.begin(), {FolderEntry("."), FolderEntry("..")});
    return entries;
  }
  // Makes a link `path` (no trailing separator) lead to the folder `target` (with separator).
  void AddLink(const std::string& path, const std::string& target) { links_[path] = target; }

  // Called before each entry is handed out (by FindFirst or FindNext), with the listing's
  // pattern and the entry's name.
  std::function<void(const std::string& pattern, const std::string& name)> beforeEntry;

  std::vector<std::string> patterns;  // every FindFirst pattern, in order
  int openHandles = 0;
  int maxOpenHandles = 0;

  platform::FindHandle FindFirst(const char* pattern, platform::FindDataA* data,
                                 platform::FindPurpose) override {
    patterns.push_back(pattern);
    std::string text(pattern);
    std::size_t slash = text.rfind(kSeparator);
    std::string folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string names = text.substr(folder.size());
    auto found = folders_.find(Resolve(folder));
    if (names.empty() || found == folders_.end()) return platform::kInvalidFindHandle;
    auto listing = std::make_unique<Listing>();
    listing->pattern = text;
    for (const auto& entry : found->second.entries)
      if (platform::WildcardMatch(names, entry.name)) listing->entries.push_back(entry);
    if (!Next(*listing, data)) return platform::kInvalidFindHandle;
    ++openHandles;
    maxOpenHandles = std::max(maxOpenHandles, openHandles);
    return reinterpret_cast<platform::FindHandle>(listing.release());
  }

  std::int32_t FindNext(platform::FindHandle handle, platform::FindDataA* data) override {
    return Next(*reinterpret_cast<Listing*>(handle), data) ? 1 : 0;
  }

  void FindClose(platform::FindHandle handle) override {
    --openHandles;
    delete reinterpret_cast<Listing*>(handle);
  }

  bool IdentifyFolder(const char* path, platform::FolderId* id) override {
    std::string text(path);
    if (text.empty() || text.back() != kSeparator) text.push_back(kSeparator);
    auto found = folders_.find(Resolve(text));
    if (found == folders_.end()) return false;
    *id = {1, found->second.id};
    return true;
  }

 private:
  static constexpr char kSeparator = static_cast<char>(platform::kPathSeparator);

  struct Folder {
    std::vector<FakeEntry> entries;
    std::uint64_t id;
  };
  struct Listing {
    std::string pattern;
    std::vector<FakeEntry> entries;
    std::size_t next = 0;
  };

  // Replaces a leading link prefix by its target, repeatedly (a link inside a linked folder).
  std::string Resolve(std::string path) const {
    for (int round = 0; round < 64; ++round) {
      bool changed = false;
      for (const auto& [link, target] : links_) {
        std::string prefix = link + kSeparator;
        if (path.compare(0, prefix.size(), prefix) == 0) {
          path = target + path.substr(prefix.size());
          changed = true;
          break;
        }
      }
      if (!changed) break;
    }
    return path;
  }

  bool Next(Listing& listing, platform::FindDataA* data) {
    if (listing.next >= listing.entries.size()) return false;
    const FakeEntry& entry = listing.entries[listing.next++];
    if (beforeEntry) beforeEntry(listing.pattern, entry.name);
    *data = platform::FindDataA();
    std::strncpy(data->cFileName, entry.name.c_str(), sizeof data->cFileName - 1);
    data->dwFileAttributes = entry.attributes;
    data->nFileSizeHigh = static_cast<std::uint32_t>(entry.size >> 32);
    data->nFileSizeLow = static_cast<std::uint32_t>(entry.size);
    auto set = [](platform::FileTime& time, std::uint64_t value) {
      time = {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
    };
    set(data->ftCreationTime, entry.created);
    set(data->ftLastAccessTime, entry.accessed);
    set(data->ftLastWriteTime, entry.written);
    return true;
  }

  std::map<std::string, Folder> folders_;
  std::map<std::string, std::string> links_;
  std::uint64_t nextId_ = 1000;
};

}  // namespace vantor::testing
