#include "search/search.h"

#include <cstring>
#include <memory>
#include <optional>

#include "diagnostics/procedure.h"
#include "platform/wildcard.h"
#include "search/find_data_conversions.h"

namespace vantor {

using platform::FindDataA;
using platform::FindPurpose;

namespace {

constexpr char16_t kSeparator[] = {platform::kPathSeparator, 0};

// The entry's name: its narrow name field up to the NUL, in UTF-16.
Text EntryName(const FindDataA& data) {
  const std::size_t length = strnlen(data.cFileName, sizeof data.cFileName);
  return TrimAtNul(FromNarrow(std::string_view(data.cFileName, length)));
}

}  // namespace

// The find state of one walk, made when its first folder is listed.
struct Search::Walk {
  platform::FindApi& api;
  const SearchOptions& options;
  FileSink& sink;  // where the files found go
  std::unique_ptr<platform::Find> find;
  std::vector<platform::Wildcard> exclude;  // the options' patterns, read once
  bool volumeKnown = false;                 // of FilePath, for oneFileSystem
  std::uint64_t volume = 0;

  platform::Find& Get() {
    if (!find) find = api.NewFind(options.find);
    return *find;
  }
  bool Excluded(const char* name) const {
    for (const platform::Wildcard& pattern : exclude)
      if (pattern.Matches(name)) return true;
    return false;
  }
  // False when oneFileSystem keeps the walk out of the subfolder `name` of `folder`.
  bool MayEnter(platform::Listing& folder, const char* name) {
    if (!options.oneFileSystem) return true;
    platform::FolderId id;
    if (!volumeKnown) {
      if (!folder.Identify(&id)) return false;
      volume = id.volume;
      volumeKnown = true;
    }
    return folder.IdentifyEntry(name, &id) && id.volume == volume;
  }
};

// A folder on the current descent, with its open subfolder listing, for opening its subfolders
// relative to it and for telling when a link leads back into it.
struct Search::Level {
  const Level* up;             // the folder that holds this one, null at the top
  platform::Listing* listing;  // of this folder, open while its subfolders are searched
  std::int32_t depth;          // levels below the folder the walk started in
  mutable bool identified = false;
  mutable bool identifiable = false;
  mutable platform::FolderId id;

  // True when the entry `name` of this folder is a link to this folder or one above it.
  bool LeadsBack(const char* name) const {
    platform::FolderId target;
    if (!listing->IdentifyEntry(name, &target)) return false;
    for (const Level* level = this; level; level = level->up) {
      if (!level->identified) {
        level->identifiable = level->listing->Identify(&level->id);
        level->identified = true;
      }
      if (level->identifiable && level->id == target) return true;
    }
    return false;
  }
};

Ref<Search> Search::Create(platform::FindApi& find) { return Ref<Search>(NewSearchObject(find)); }

Search::Search(platform::FindApi& find) : find_(find), files_(vantor::Files::Create()) {}

void Search::SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive) {
  SearchFiles(std::move(FilePath), std::move(FileName), Recursive, *files_);
}

void Search::SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive, FileSink& sink) {
  Walk walk{find_, options_, sink, nullptr};
  for (const Text& pattern : options_.exclude)
    walk.exclude.emplace_back(ToNarrow(pattern), options_.find.letterCase);
  SearchFolder(std::move(FilePath), std::move(FileName), Recursive, walk, nullptr);
}

void Search::SearchFolder(Text FilePath, Text FileName, std::int16_t Recursive, Walk& walk,
                          const Level* parent) {
  RunProcedure(
      u"Search", u"SearchFiles",
      [&] {
        return u"FilePath: " + FilePath + u", FileName: " + FileName + u", Recursive: " +
               BooleanText(Recursive);
      },
      [&](std::int32_t& line) {
        auto data = std::make_unique<FindDataA>();
        platform::Listing* holder = parent ? parent->listing : nullptr;
        platform::FindHandle handle, previous;

        line = 100;
        const bool endsWithSeparator = !FilePath.empty() && FilePath.back() == kSeparator[0];

        line = 102;
        if (!endsWithSeparator) FilePath += kSeparator;
        // A folder or a pattern that the narrow code page cannot spell names nothing that the
        // narrow find could give back: nothing is found, and that is no failure.
        const std::optional<std::string> narrowFolder = ToNarrowExactly(FilePath);
        const std::optional<std::string> narrowName = ToNarrowExactly(FileName);
        if (!narrowFolder || !narrowName) return;
        const std::string& folder = *narrowFolder;

        line = 104;
        const std::int32_t depth = parent ? parent->depth + 1 : 0;
        const std::int32_t maxDepth = walk.options.maxDepth;
        if (Recursive != 0 && (maxDepth < 0 || depth < maxDepth)) {
          line = 106;
          handle =
              walk.Get().First((folder + "*.*").c_str(), data.get(), FindPurpose::kFolders, holder);

          line = 108;
          std::int32_t result = 99;
          const Level here{parent, handle.get(), depth};
          for (;;) {
            line = 110;
            if (!(handle && result > 0) || walk.sink.Ended()) break;

            line = 112;
            if (data->dwFileAttributes & platform::kAttributeDirectory) {
              line = 114;
              Text name = EntryName(*data);

              line = 116;
              if (name != u"." && name != u"..") {
                line = 118;
                // A link back into a folder of this descent would repeat it without end.
                if ((!(data->dwFileAttributes & platform::kAttributeReparsePoint) ||
                     !here.LeadsBack(data->cFileName)) &&
                    !walk.Excluded(data->cFileName) && walk.MayEnter(*handle, data->cFileName))
                  SearchFolder(FilePath + name, FileName, Recursive, walk, &here);
              }
            }

            line = 120;
            result = handle->Next(data.get()) ? 1 : 0;
          }

          line = 122;
          previous = std::move(handle);  // ended; its entries may serve the file pass
        }

        // The folder that the file pass lists: FileName may name one below FilePath.
        std::size_t folderPart = FileName.size();
        while (folderPart > 0 && !platform::IsPathSeparator(FileName[folderPart - 1])) --folderPart;
        Text below;  // FilePath followed by that folder part, when there is one
        std::shared_ptr<const Text> sharedPath;  // made for the first file, shared by the rest

        line = 124;
        handle = walk.Get().First((folder + *narrowName).c_str(), data.get(), FindPurpose::kFiles,
                                  holder, std::move(previous));

        line = 126;
        std::int32_t result = 99;
        for (;;) {
          line = 128;
          if (!(handle && result > 0) || walk.sink.Ended()) break;

          line = 130;
          if ((!(data->dwFileAttributes & platform::kAttributeDirectory) ||
               (walk.options.folderResults && std::strcmp(data->cFileName, ".") != 0 &&
                std::strcmp(data->cFileName, "..") != 0)) &&
              !walk.Excluded(data->cFileName)) {
            line = 132;
            if (folderPart > 0 && below.empty()) below = FilePath + FileName.substr(0, folderPart);
            const Text& listed = folderPart > 0 ? below : FilePath;
            Text name = EntryName(*data);
            Text full;
            full.reserve(listed.size() + name.size());  // kept for the File's life: no slack
            full.append(listed).append(name);
            Ref<File> added = walk.sink.Add(std::move(full), {});

            line = 134;
            File& target = *added;

            line = 136;
            target.SetFileName(std::move(name));

            line = 138;
            target.SetFileAttributes(static_cast<std::int32_t>(data->dwFileAttributes));
            target.SetKind(data->dwReserved0);

            line = 140;
            target.SetCreated(FileTimeToDate(data->ftCreationTime));

            line = 142;
            target.SetAccessed(FileTimeToDate(data->ftLastAccessTime));

            line = 144;
            target.SetModified(FileTimeToDate(data->ftLastWriteTime));

            line = 146;
            target.SetFileSize(FileSizeToDouble(data->nFileSizeHigh, data->nFileSizeLow));

            line = 148;
            if (!sharedPath) sharedPath = std::make_shared<const Text>(listed);
            target.SetFilePath(sharedPath);

            line = 150;
            walk.sink.Filled(target);
            added.reset();
          }

          line = 152;
          result = handle->Next(data.get()) ? 1 : 0;
        }

        line = 154;
        handle.reset();
      });
}

}  // namespace vantor
