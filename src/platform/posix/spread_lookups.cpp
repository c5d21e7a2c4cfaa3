/*
 * Start launches threads that each run Help: it claims the next chunk of the listing under
 * `lock_`, fills that chunk's slot with the lock released, then marks it done. The search's thread
 * calls Find for entry after entry; on entering a new chunk, Find goes through Reach, which moves
 * `reached_` on and so lets helpers reuse the slots behind it. The slots form a ring shared by
 * both sides, and a slot's state tells whose turn it is.
 */
#include "platform/posix/spread_lookups.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "platform/posix/find_record.h"

namespace vantor::platform::posix {

namespace {

Lookup NoLookup() {
  Lookup none;
  none.flags = -1;  // no fstatat takes it
  return none;
}

}  // namespace

std::unique_ptr<SpreadLookups> SpreadLookups::Start(int fd, const FolderReading& folder,
                                                    std::string_view pattern, bool followLinks,
                                                    unsigned helpers) {
  // Rounded up, so a partly filled last chunk counts: 1025 entries make 2 chunks, which leaves
  // work for one helper at most.
  const std::size_t chunks = (folder.entries.size() + kChunk - 1) / kChunk;
  // The search takes the first chunk itself: the helpers cannot have begun it.
  helpers = static_cast<unsigned>(std::min<std::size_t>(helpers, chunks > 1 ? chunks - 1 : 0));
  if (helpers == 0 || fd < 0) return nullptr;
  Descriptor own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) return nullptr;
  std::unique_ptr<SpreadLookups> spread(
      new SpreadLookups(std::move(own), folder, pattern, followLinks, 2 * std::size_t{helpers}));
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      spread->helpers_.emplace_back([at = spread.get()] { at->Help(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers than asked for
    }
  }
  if (spread->helpers_.empty()) return nullptr;
  return spread;
}

// `folder` is kept by reference and must outlive this object. `slots_` is never resized, since
// helpers and `usable_` hold on to slots without the lock.
SpreadLookups::SpreadLookups(Descriptor fd, const FolderReading& folder, std::string_view pattern,
                             bool followLinks, std::size_t window)
    : fd_(std::move(fd)),
      folder_(folder),
      pattern_(pattern),
      followLinks_(followLinks),
      chunks_((folder.entries.size() + kChunk - 1) / kChunk),
      slots_(window) {}

SpreadLookups::~SpreadLookups() {
  {
    // Set under the lock, so that a helper about to wait cannot miss the wake-up. A helper amid a
    // chunk finishes it before its join returns.
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  claimable_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void SpreadLookups::Help() {
  const std::size_t window = slots_.size();
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // A slot is taken again once the search has passed its chunk and its helper is done with it.
    claimable_.wait(lock, [&] {
      // With two helpers the window is 4: while the search is at chunk 3, chunks up to 6 may be
      // claimed, but 7 would overwrite slot 3, which the search may still be reading.
      return stop_ || nextClaim_ >= chunks_ ||
             (nextClaim_ < reached_ + window &&
              slots_[nextClaim_ % window].state != State::kClaimed);
    });
    if (stop_ || nextClaim_ >= chunks_) return;
    const std::size_t chunk = nextClaim_++;
    Slot& slot = slots_[chunk % window];
    slot.state = State::kClaimed;
    slot.chunk = chunk;
    lock.unlock();
    bool failed = false;
    try {
      LookUp(chunk, slot);
    } catch (const std::bad_alloc&) {
      failed = true;  // the search makes these lookups itself
    }
    lock.lock();
    slot.failed = failed;
    slot.state = State::kDone;
    done_.notify_all();
    claimable_.notify_all();
  }
}

// Runs without the lock: the claimed slot belongs to this helper alone, and everything else it
// reads stays constant.
void SpreadLookups::LookUp(std::size_t chunk, Slot& slot) const {
  // Wipes what an earlier chunk left in the slot, so that none of it passes for this chunk's.
  slot.target.assign(kChunk, NoLookup());
  if (!slot.own.empty()) slot.own.assign(kChunk, NoLookup());
  const std::size_t begin = chunk * kChunk;
  const std::size_t end = std::min(begin + kChunk, folder_.entries.size());
  const auto look = [&](Lookup& made, const char* name, int flags) {
    made.Make(fd_.get(), name, flags);
  };
  // What PosixListing makes of a match of a file pass, in the same order.
  for (std::size_t i = begin; i < end; ++i) {
    const Entry entry = folder_.entries[i];
    const char* name = folder_.names.data() + entry.nameOffset;
    if (entry.type == DT_DIR || !pattern_.Matches(name)) continue;
    bool link = entry.type == DT_LNK;
    if (entry.type == DT_UNKNOWN) {
      if (slot.own.empty()) slot.own.assign(kChunk, NoLookup());
      Lookup& own = slot.own[i - begin];
      look(own, name, AT_SYMLINK_NOFOLLOW);
      if (own.error != 0) continue;
      link = S_ISLNK(own.mode);
      if (!link && S_ISDIR(own.mode)) continue;
    }
    const int flags = RecordLookupFlags(link, true, followLinks_);
    if (flags >= 0) look(slot.target[i - begin], name, flags);
  }
}

bool SpreadLookups::Reach(std::size_t chunk) {
  std::unique_lock<std::mutex> lock(lock_);
  reached_ = chunk;
  claimable_.notify_all();  // the slots of the chunks passed are free
  if (nextClaim_ <= chunk) {
    nextClaim_ = chunk + 1;  // nobody began it; the helpers go on after it
    return false;
  }
  Slot& slot = slots_[chunk % slots_.size()];
  // One deadline for the whole wait: wake-ups for other chunks do not extend it.
  const auto giveUpAt = std::chrono::steady_clock::now() + kLongestWait;
  while (slot.chunk == chunk && slot.state == State::kClaimed) {
    if (done_.wait_until(lock, giveUpAt) == std::cv_status::timeout) break;
  }
  // After a timeout the slot stays claimed until its helper finishes, so no other helper writes to
  // it meanwhile.
  if (slot.chunk != chunk || slot.state != State::kDone || slot.failed) return false;
  ++chunksUsed_;
  return true;
}

// The result stays valid only until Find is asked about another chunk, as the slot may then be
// refilled.
const Lookup* SpreadLookups::Find(std::size_t index, int flags, bool own) {
  const std::size_t chunk = index / kChunk;
  if (chunk != current_) {
    current_ = chunk;
    // Decided once a chunk: after a false, the search makes all its lookups, even if the helper
    // finishes later.
    usable_ = Reach(chunk) ? &slots_[chunk % slots_.size()] : nullptr;
  }
  if (!usable_) return nullptr;
  const std::vector<Lookup>& made = own ? usable_->own : usable_->target;
  // Entry 2500 is at 452 in chunk 2. An empty `own` fails the size test below.
  const std::size_t at = index % kChunk;
  if (at >= made.size() || made[at].flags != flags) return nullptr;
  return &made[at];
}

}  // namespace vantor::platform::posix
