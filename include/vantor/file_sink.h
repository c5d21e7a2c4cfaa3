// FileSink: where a search puts the files it finds. Files is one: it keeps every File in
// collection order. A program that wants each file as soon as it is found, and need not keep it,
// gives the search a sink of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <vantor/file.h>
#include <vantor/object.h>
#include <vantor/text.h>

namespace vantor {

// Native only: makes a sink's rows of Files on another thread than the search's (one maker a
// thread), so that a folder's files can be made into rows before the search reaches them.
class RowMaker {
 public:
  virtual ~RowMaker() = default;
  // Appends the rows of `file` to `rows` exactly as the sink would write them for that File after
  // the ones before it (none when it would not give it out), and counts them in `results`. It
  // may change the File as the sink does when it takes one.
  virtual void Append(File& file, std::string& rows, std::size_t& results) = 0;
};

class FileSink {
 public:
  // A new File with FileNameFull set, placed after every File added before it; the search then
  // fills in the other values through the reference returned.
  virtual Ref<File> Add(Text FileNameFull, TextView sKey = {}) = 0;
  // The File that the last Add returned has all its values. Not called when the search failed
  // while filling it in: that File keeps the values set so far, as it does in a collection.
  // What Filled throws is a failure of the search's step, reported like any other.
  virtual void Filled(File& file) { static_cast<void>(file); }
  // Native only: Filled, with the folder that holds the file as the walk opened it, for a sink
  // that works inside that folder (a command run there on the file's own name, which nobody can
  // lead elsewhere by swapping a folder above it for a link). `folder` is that folder's open
  // descriptor, or -1 where the find has none (the Windows find, a fake); it stays the walk's
  // and is open for this call only: a sink that needs it later duplicates it. The search calls
  // this in place of Filled; by default it is Filled.
  virtual void FilledIn(File& file, int folder) {
    static_cast<void>(folder);
    Filled(file);
  }
  // Native only: true once the sink wants no more files. The walk then ends where it looks for
  // its next entry, as if the folders had no more; that is no failure and nothing is reported.
  virtual bool Ended() const noexcept { return false; }
  // Native only: a maker of this sink's rows for another thread, taken while the sink lives; null
  // (the default) when the sink takes each File itself. A sink that offers one never ends early.
  virtual std::unique_ptr<RowMaker> NewRowMaker() const { return nullptr; }
  // Native only: rows that makers of NewRowMaker made of `results` Files, given out in place of
  // adding and filling each of them in turn.
  virtual void AddRows(std::string_view rows, std::size_t results) {
    static_cast<void>(rows);
    static_cast<void>(results);
  }

 protected:
  ~FileSink() = default;
};

}  // namespace vantor
