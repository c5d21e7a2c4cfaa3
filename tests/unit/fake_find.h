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
  std::uint32_t reserved0 = 0;  // the record's dwReserved0 (the entry's kind on POSIX)
};

// The fake hands each search a find of its own (FakeWalk) that reads the folders and links of
// the fake and counts what it opens in it.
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
  // The example tree: D holds files d1 and d2 and folders A (file a1) and B (file b1, folder C
  // with file c1), listed in that order.
  void AddExampleTree() {
    AddFolder("D/",
              WithDots({FileEntry("d1"), FolderEntry("A"), FileEntry("d2"), FolderEntry("B")}));
    AddFolder("D/A/", WithDots({FileEntry("a1")}));
    AddFolder("D/B/", WithDots({FileEntry("b1"), FolderEntry("C")}));
    AddFolder("D/B/C/", WithDots({FileEntry("c1")}));
  }
  // Makes a link `path` (no trailing separator) lead to the folder `target` (with separator).
  void AddLink(const std::string& path, const std::string& target) { links_[path] = target; }

  // Called before each entry is handed out (by First or Next), with the listing's pattern and
  // the entry's name.
  std::function<void(const std::string& pattern, const std::string& name)> beforeEntry;

  std::vector<std::string> patterns;  // every First pattern, in order
  // For every First: the folder of the parent listing handed in ("-" when none).
  std::vector<std::string> parents;
  int openHandles = 0;
  int maxOpenHandles = 0;
  int finds = 0;                  // find states made
  platform::FindOptions options;  // with which the last one was made

  std::unique_ptr<platform::Find> NewFind(const platform::FindOptions& given) override {
    ++finds;
    options = given;
    return std::make_unique<FakeWalk>(*this);
  }

 private:
  static constexpr char kSeparator = static_cast<char>(platform::kPathSeparator);

  struct Folder {
    std::vector<FakeEntry> entries;
    std::uint64_t id;
  };

  class FakeListing final : public platform::Listing {
   public:
    FakeListing(FakeFind& fake, std::string pattern, std::string folder)
        : fake_(fake), pattern(std::move(pattern)), folder(std::move(folder)) {
      ++fake_.openHandles;
      fake_.maxOpenHandles = std::max(fake_.maxOpenHandles, fake_.openHandles);
    }
    ~FakeListing() override { --fake_.openHandles; }
    bool Next(platform::FindDataA* data) override { return fake_.Next(*this, data); }
    bool Identify(platform::FolderId* id) override { return fake_.IdentifyFolder(folder, id); }
    bool IdentifyEntry(const char* name, platform::FolderId* id) override {
      return fake_.IdentifyFolder(folder + name, id);
    }

    FakeFind& fake_;
    std::string pattern;
    std::string folder;
    std::vector<FakeEntry> entries;
    std::size_t next = 0;
  };

  class FakeWalk final : public platform::Find {
   public:
    explicit FakeWalk(FakeFind& fake) : fake_(fake) {}
    platform::FindHandle First(std::string_view pattern, platform::FindDataA* data,
                               platform::FindPurpose, platform::Listing* parent,
                               platform::FindHandle previous) override {
      previous.reset();
      fake_.patterns.emplace_back(pattern);
      fake_.parents.push_back(parent ? static_cast<FakeListing*>(parent)->folder : "-");
      std::string text(pattern);
      std::size_t slash = text.rfind(kSeparator);
      std::string folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
      std::string names = text.substr(folder.size());
      auto found = fake_.folders_.find(fake_.Resolve(folder));
      if (names.empty() || found == fake_.folders_.end()) return nullptr;
      auto listing = std::make_unique<FakeListing>(fake_, text, folder);
      for (const auto& entry : found->second.entries)
        if (platform::WildcardMatch(names, entry.name)) listing->entries.push_back(entry);
      if (!listing->Next(data)) return nullptr;
      return listing;
    }

   private:
    FakeFind& fake_;
  };

  bool IdentifyFolder(std::string text, platform::FolderId* id) const {
    if (text.empty() || text.back() != kSeparator) text.push_back(kSeparator);
    auto found = folders_.find(Resolve(text));
    if (found == folders_.end()) return false;
    *id = {1, found->second.id};
    return true;
  }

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

  bool Next(FakeListing& listing, platform::FindDataA* data) {
    if (listing.next >= listing.entries.size()) return false;
    const FakeEntry& entry = listing.entries[listing.next++];
    if (beforeEntry) beforeEntry(listing.pattern, entry.name);
    *data = platform::FindDataA();
    std::strncpy(data->cFileName, entry.name.c_str(), sizeof data->cFileName - 1);
    data->dwFileAttributes = entry.attributes;
    data->dwReserved0 = entry.reserved0;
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
