#include "search/search.h"

#include <cstring>
#include <memory>
#include <utility>

#include "diagnostics/procedure.h"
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

// Keeps a folder on the descent for as long as its SearchFiles runs.
class Search::DescentEntry {
 public:
  DescentEntry(std::vector<Ancestor>& descent, std::string path) : descent_(descent) {
    descent_.emplace_back();
    descent_.back().path = std::move(path);
  }
  ~DescentEntry() { descent_.pop_back(); }
  const std::string& path() const { return descent_.back().path; }

 private:
  std::vector<Ancestor>& descent_;
};

Ref<Search> Search::Create(platform::FindApi& find) { return Ref<Search>(NewSearchObject(find)); }

Search::Search(platform::FindApi& find)
    : find_(find), files_(vantor::Files::Create()), sink_(files_.get()) {}

void Search::SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive, FileSink& sink) {
  struct Restore {
    FileSink*& sink;
    FileSink* previous;
    ~Restore() { sink = previous; }
  } restore{sink_, std::exchange(sink_, &sink)};
  SearchFiles(std::move(FilePath), std::move(FileName), Recursive);
}

bool Search::LeadsBack(const std::string& linkPath) {
  platform::FolderId target;
  if (!find_.IdentifyFolder(linkPath.c_str(), &target)) return false;
  for (Ancestor& ancestor : descent_) {
    if (!ancestor.identified) {
      ancestor.identifiable = find_.IdentifyFolder(ancestor.path.c_str(), &ancestor.id);
      ancestor.identified = true;
    }
    if (ancestor.identifiable && ancestor.id == target) return true;
  }
  return false;
}

void Search::SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive) {
  platform::FindOwner handle(find_);
  RunProcedure(
      u"Search", u"SearchFiles",
      [&] {
        return u"FilePath: " + FilePath + u", FileName: " + FileName + u", Recursive: " +
               BooleanText(Recursive);
      },
      [&](std::int32_t& line) {
        auto data = std::make_unique<FindDataA>();

        line = 100;
        const bool endsWithSeparator = !FilePath.empty() && FilePath.back() == kSeparator[0];

        line = 102;
        if (!endsWithSeparator) FilePath += kSeparator;
        DescentEntry folder(descent_, ToNarrow(FilePath));

        line = 104;
        if (Recursive != 0) {
          line = 106;
          handle.First((folder.path() + "*.*").c_str(), data.get(), FindPurpose::kFolders);

          line = 108;
          std::int32_t result = 99;
          for (;;) {
            line = 110;
            if (!(handle.open() && result > 0)) break;

            line = 112;
            if (data->dwFileAttributes & platform::kAttributeDirectory) {
              line = 114;
              Text name = EntryName(*data);

              line = 116;
              if (name != u"." && name != u"..") {
                line = 118;
                // A link back into a folder of this descent would repeat it without end.
                if (!(data->dwFileAttributes & platform::kAttributeReparsePoint) ||
                    !LeadsBack(folder.path() + data->cFileName))
                  SearchFiles(FilePath + name, FileName, Recursive);
              }
            }

            line = 120;
            result = handle.Next(data.get());
          }

          line = 122;
          handle.Close();
        }

        std::shared_ptr<const Text> sharedPath;  // made for the first file, shared by the rest

        line = 124;
        handle.First((folder.path() + ToNarrow(FileName)).c_str(), data.get(), FindPurpose::kFiles);

        line = 126;
        std::int32_t result = 99;
        for (;;) {
          line = 128;
          if (!(handle.open() && result > 0)) break;

          line = 130;
          if (!(data->dwFileAttributes & platform::kAttributeDirectory)) {
            line = 132;
            Text name = EntryName(*data);
            Text full;
            full.reserve(FilePath.size() + name.size());  // kept for the File's life: no slack
            full.append(FilePath).append(name);
            Ref<File> added = sink_->Add(std::move(full), {});

            line = 134;
            File& target = *added;

            line = 136;
            target.SetFileName(std::move(name));

            line = 138;
            target.SetFileAttributes(static_cast<std::int32_t>(data->dwFileAttributes));

            line = 140;
            target.SetCreated(FileTimeToDate(data->ftCreationTime));

            line = 142;
            target.SetAccessed(FileTimeToDate(data->ftLastAccessTime));

            line = 144;
            target.SetModified(FileTimeToDate(data->ftLastWriteTime));

            line = 146;
            target.SetFileSize(FileSizeToDouble(data->nFileSizeHigh, data->nFileSizeLow));

            line = 148;
            if (!sharedPath) sharedPath = std::make_shared<const Text>(FilePath);
            target.SetFilePath(sharedPath);

            line = 150;
            sink_->Filled(target);
            added.reset();
          }

          line = 152;
          result = handle.Next(data.get());
        }

        line = 154;
        handle.Close();
      });
}

}  // namespace vantor
