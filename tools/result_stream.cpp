/*
 * Turns the Files a search reports into filtered, counted rows. Add holds one File in pending_;
 * FilledIn, the next Add, AddRows or Finish passes it to Take, which strips, selects and counts
 * it, then writes it or hands it to the command. A row maker does the same strip, select and
 * format steps for another thread, and AddRows puts such finished text into the output buffer.
 * SetRoot has to come before the files of a folder, since depths are counted from rootLength_.
 */
#include "result_stream.h"

#include <utility>

namespace vantor::tool {

// The initialisers read settings_, not the parameter, which has been moved from. This relies on
// settings_ being declared before the members made from it; rows_ also keeps a reference to it.
ResultStream::ResultStream(StandardOutput& out, StreamSettings settings)
    : out_(out),
      settings_(std::move(settings)),
      escapeNames_(out.terminal() || settings_.format == Format::kTable),
      selecting_(!settings_.selection.Everything()),
      lookingUp_(settings_.facts.Any()),
      facts_(settings_.facts),
      rows_(settings_, escapeNames_),
      lookUpTimes_(settings_.isoTimes &&
                   (settings_.format == Format::kTable || settings_.format == Format::kJson ||
                    (settings_.format == Format::kTemplate && settings_.rowTemplate &&
                     settings_.rowTemplate->usesTimes()))) {
  if (settings_.format == Format::kTable && settings_.header && !settings_.quiet &&
      !settings_.command) {
    out_.buffer() += TableHeader(settings_.facts.ownerShown, settings_.isoTimes);
    out_.EndRow();
  }
}

Ref<File> ResultStream::Add(Text FileNameFull, TextView) {
  if (pending_) Take(*pending_, -1);
  pending_ = File::Create();
  pending_->SetFileNameFull(std::move(FileNameFull));
  return pending_;
}

void ResultStream::FilledIn(File& file, int folder) {
  Take(file, folder);
  pending_.reset();
}

void ResultStream::Finish() {
  // The pending File goes first, as Take may hand it to the command that is finished next. The
  // reset lets the destructor call Finish again without giving that File out twice.
  if (pending_) Take(*pending_, -1);
  pending_.reset();
  if (settings_.command) settings_.command->Finish();
  out_.Flush();
}

namespace {

// The rows of ResultStream made on another thread: what Take does with a File that it writes,
// where nothing is looked up beside the File and no count ends the stream.
class StreamRowMaker final : public RowMaker {
 public:
  // Keeps a reference to the stream's settings, so the maker must not outlive the stream. The root
  // length is a copy and holds for the folder set when the maker was made.
  StreamRowMaker(const StreamSettings& settings, bool escapeNames, std::size_t rootLength)
      : settings_(settings), rows_(settings_, escapeNames), rootLength_(rootLength) {}

  void Append(File& file, std::string& rows, std::size_t& results) override {
    if (settings_.stripCwdPrefix) rows_.StripCwdPrefix(file);
    if (!settings_.selection.Everything() && !settings_.selection.Accepts(file, rootLength_))
      return;
    ++results;
    rows_.Append(rows, file, nullptr, nullptr);
  }

 private:
  const StreamSettings& settings_;
  RowWriter rows_;
  const std::size_t rootLength_;
};

}  // namespace

std::unique_ptr<RowMaker> ResultStream::NewRowMaker() const {
  // With nullptr, rows are made through Take alone. The maker passes no owner and no times and
  // cannot stop at a count, so settings that need these rule it out.
  if (settings_.command || settings_.quiet || settings_.maxResults > 0 || lookingUp_ ||
      settings_.isoTimes || settings_.colors)
    return nullptr;
  return std::make_unique<StreamRowMaker>(settings_, escapeNames_, rootLength_);
}

void ResultStream::AddRows(std::string_view rows, std::size_t results) {
  if (pending_) Take(*pending_, -1);
  pending_.reset();
  if (ended_ || results == 0) return;
  results_ += results;
  out_.buffer() += rows;
  out_.EndRow();
}

void RowWriter::StripCwdPrefix(File& file) {
  const Text& full = file.FileNameFull();
  if (full.size() > 2 && full[0] == u'.' && full[1] == u'/') file.SetFileNameFull(full.substr(2));
  const Text& path = file.FilePath();
  if (path.size() < 2 || path[0] != u'.' || path[1] != u'/') return;
  // The files of a folder share its path: the one without "./" is made once for them.
  const TextView rest = TextView(path).substr(2);
  // `rest` looks into the File's present path, so it is used up before SetFilePath replaces that
  // path.
  if (!strippedPath_ || TextView(*strippedPath_) != rest)
    strippedPath_ = std::make_shared<const Text>(rest);
  file.SetFilePath(strippedPath_);
}

void ResultStream::Take(File& file, int folder) {
  if (ended_) return;
  // Comes before the selection because main has already taken the 2 characters of "./" off the
  // root length: for the folder "." it sets 0, and depth is counted in "a/b", not "./a/b".
  if (settings_.stripCwdPrefix) rows_.StripCwdPrefix(file);
  if (selecting_ && !settings_.selection.Accepts(file, rootLength_)) return;
  EntryOwner owner;
  if (lookingUp_ && !facts_.Accepts(file, folder, owner)) return;
  ++results_;
  if (settings_.quiet) {
    ended_ = true;
    return;
  }
  // Set before the result is given out, so the one that reaches the limit still is: with
  // maxResults 3 the third is written and a fourth returns at the top.
  if (settings_.maxResults > 0 && results_ >= settings_.maxResults) ended_ = true;
  if (settings_.command) {
    name_.clear();
    AppendOperandName(name_, file.FileNameFull());
    settings_.command->Add(name_, folder);
    return;
  }
  Write(file, owner, folder);
}

const PreciseTimes* ResultStream::Times(const File& file, int folder) {
  if (!settings_.isoTimes) return nullptr;
  // The caller gets a pointer to this member, good until the next call. Without a folder, or when
  // no time is shown, it stays at its default.
  times_ = PreciseTimes();
  if (lookUpTimes_ && folder >= 0) {
    // The entry's own name in the folder the search holds open: no path is looked up again.
    name_.clear();
    AppendNarrow(name_, file.FileNameFull());
    const std::string_view last = LastPart(name_);
    name_.erase(0, name_.size() - last.size());
    times_ = LookUpTimes(folder, name_.c_str(), settings_.followLinks);
  }
  return &times_;
}

void ResultStream::Write(const File& file, const EntryOwner& owner, int folder) {
  OwnerNames names;
  const OwnerNames* shown = nullptr;
  if (settings_.facts.ownerShown) {
    // When the owner is not known, `shown` is still set, but to names with neither user nor group
    // filled in.
    if (owner.known) {
      names.user = &facts_.UserName(owner.uid);
      names.group = &facts_.GroupName(owner.gid);
    }
    shown = &names;
  }
  rows_.Append(out_.buffer(), file, shown, Times(file, folder));
  out_.EndRow();
}

void RowWriter::Append(std::string& out, const File& file, const OwnerNames* shown,
                       const PreciseTimes* times) {
  switch (settings_.format) {
    case Format::kTable:
      AppendTableRow(out, file, settings_.colors, shown, times);
      break;
    case Format::kJson:
      json_.Append(out, file, shown, times);
      break;
    case Format::kTemplate:
      settings_.rowTemplate->Append(out, file, escapeNames_, times, name_);
      break;
    case Format::kNames:
      AppendNameRow(out, file, escapeNames_, settings_.colors, name_);
      break;
    case Format::kNul:
      if (escapeNames_) {
        name_.clear();
        AppendOperandName(name_, file.FileNameFull());
        AppendTerminalSafe(out, name_);
      } else {
        AppendOperandName(out, file.FileNameFull());
      }
      out.push_back('\0');
      break;
  }
}

}  // namespace vantor::tool
