// How vantor-find gives out its results: each one as the search adds it, none kept.
//
// ResultStream is the sink the search writes to. When the search has filled a File in, the
// stream decides whether it is a result (the Selection), then writes it in its format onto
// standard output, or hands it to the command of --exec (with its folder as the walk opened it,
// for a command that runs there), or only counts it (--quiet), and lets go of it. Once it has as
// many results as it may give (--max-results, or one for --quiet), it tells the search to end.
// What the File does not hold (the owner, -t e, -t x) it looks up on the folder the walk opened
// (entry_facts.h), and only when asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "colors.h"
#include "command.h"
#include "entry_facts.h"
#include "output.h"
#include "selection.h"
#include "standard_output.h"
#include <vantor/file_sink.h>

namespace vantor::tool {

struct StreamSettings {
  Format format = Format::kTable;
  bool header = false;             // the table's header line first
  const Colors* colors = nullptr;  // names in colour (table and names formats)
  Selection selection;
  std::uint64_t maxResults = 0;  // 0: no limit
  bool quiet = false;            // writes nothing; the first result ends the search
  Command* command = nullptr;    // takes the results in place of standard output
  FactNeeds facts;               // --owner, --long, -t e, -t x
  bool stripCwdPrefix = false;   // full names lose their leading "./"
  const RowTemplate* rowTemplate = nullptr;  // of Format::kTemplate
  // --time-format=iso: the times in UTC to the nanosecond, looked up again from the folder's
  // descriptor that the search hands over with each file (following links when `followLinks`).
  bool isoTimes = false;
  bool followLinks = false;
};

// How one thread writes rows in the stream's format: the caches of the JSON writer and of the
// stripped paths are its own, so that rows are made on several threads at once.
class RowWriter {
 public:
  explicit RowWriter(const StreamSettings& settings, bool escapeNames)
      : settings_(settings), escapeNames_(escapeNames) {}
  // "./NAME" becomes "NAME", and the folder "./" of FilePath nothing (--strip-cwd-prefix).
  void StripCwdPrefix(File& file);
  void Append(std::string& out, const File& file, const OwnerNames* owner,
              const PreciseTimes* times);

 private:
  const StreamSettings& settings_;
  const bool escapeNames_;
  std::shared_ptr<const Text> strippedPath_;  // FilePath without "./" of the File before
  JsonWriter json_;
  std::string name_;  // scratch for a name's bytes
};

class ResultStream final : public FileSink {
 public:
  ResultStream(StandardOutput& out, StreamSettings settings);
  ~ResultStream() { Finish(); }

  // The searched folder of the files that follow: its UTF-16 length with its separator.
  void SetRoot(std::size_t length) noexcept { rootLength_ = length; }

  Ref<File> Add(Text FileNameFull, TextView sKey = {}) override;
  void Filled(File& file) override { FilledIn(file, -1); }
  // The folder's descriptor goes to a command that runs inside the folder.
  void FilledIn(File& file, int folder) override;
  bool Ended() const noexcept override { return ended_; }
  // Where every result is written as it comes, in a format made of the File alone, and no count
  // may end the search: a maker of the same rows for another thread.
  std::unique_ptr<RowMaker> NewRowMaker() const override;
  void AddRows(std::string_view rows, std::size_t results) override;
  // Gives out a File that the search left half filled, and writes everything buffered.
  void Finish();
  std::uint64_t results() const noexcept { return results_; }

 private:
  // `folder`: the descriptor of the folder that holds it, or -1.
  void Take(File& file, int folder);
  void Write(const File& file, const EntryOwner& owner, int folder);
  // With --time-format=iso, the times to write (looked up again when the format shows one);
  // else none.
  const PreciseTimes* Times(const File& file, int folder);

  StandardOutput& out_;
  StreamSettings settings_;
  bool escapeNames_;  // names and NUL formats write raw bytes except to a terminal
  bool selecting_;    // the selection may leave a File out
  bool lookingUp_;    // something is looked up of each File beside what it holds
  EntryFacts facts_;
  RowWriter rows_;
  Ref<File> pending_;  // added, not yet given out
  std::string name_;   // scratch for a name's bytes
  bool lookUpTimes_;   // what is written shows a time, to the nanosecond
  PreciseTimes times_;
  std::size_t rootLength_ = 0;
  std::uint64_t results_ = 0;
  bool ended_ = false;
};

}  // namespace vantor::tool
