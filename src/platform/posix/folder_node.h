// The open folders of one search on POSIX: FolderNode (one folder the search opened, shared by its
// listings and by the folders opened below it) and DescriptorPool (which of them hold a
// descriptor now).
//
// Rules and reasons:
// - A folder is opened relative to its parent's descriptor (or, at the top, to the current
//   folder), never by a path that grows with the depth. A node keeps only its own part of the
//   path and its parent, so a descent n levels deep costs memory linear in n.
// - Below the top, a folder is opened with O_NOFOLLOW when links are not followed: a link swapped
//   in for a folder after it was listed is then refused by the kernel instead of being entered.
// - A node's identity (device, inode) is taken from its open descriptor, once; a node that gave
//   its descriptor up and opens it again must find the same identity there, or it reports ESTALE
//   (the folder was moved or swapped meanwhile).
// - The pool keeps to half of the process's descriptor limit, so that the rest of the program (its
//   output, the system log) still finds descriptors while a deep tree is searched. When it is
//   full, or the system refuses a descriptor, the node that took one longest ago gives it up.
//   When none can, the pool asks its `shed` hook (the walk engine's descriptors go first) before
//   the open fails.
// - Nodes are used on the search's thread only: a node counts its holders itself, with a plain
//   count (a deep walk keeps a node a level, and a shared_ptr's block would cost it 16 bytes and
//   an atomic count). A node whose last holder goes frees the nodes above it that nobody else
//   holds in a loop, not by recursion: a chain of any depth goes without using the stack.
// - The pool lives as long as the find that made it or the last node that uses it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/descriptor.h"
#include "platform/find.h"

namespace vantor::platform::posix {

class FolderNode;

// A counted hold on a FolderNode.
class NodeRef {
 public:
  NodeRef() noexcept = default;
  NodeRef(std::nullptr_t) noexcept {}
  explicit NodeRef(FolderNode* node) noexcept;  // holds `node`, if any
  NodeRef(const NodeRef& other) noexcept : NodeRef(other.node_) {}
  NodeRef(NodeRef&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  NodeRef& operator=(NodeRef other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~NodeRef() { Release(node_); }

  FolderNode* get() const noexcept { return node_; }
  FolderNode* operator->() const noexcept { return node_; }
  FolderNode& operator*() const noexcept { return *node_; }
  explicit operator bool() const noexcept { return node_ != nullptr; }
  void reset() noexcept { NodeRef().swap(*this); }
  void swap(NodeRef& other) noexcept { std::swap(node_, other.node_); }

 private:
  friend class FolderNode;
  static void Release(FolderNode* node) noexcept;
  FolderNode* node_ = nullptr;
};

class DescriptorPool : public std::enable_shared_from_this<DescriptorPool> {
 public:
  DescriptorPool();
  std::size_t capacity() const noexcept { return capacity_; }
  // Called when no folder can give its descriptor up; true when it freed some. Its owner clears
  // it before it goes: the pool lives as long as the last folder that holds it.
  std::function<bool()> shed;
  // When set, takes the descriptor of a folder that nobody holds any more, to close it elsewhere
  // (the walk's workers); cleared by its owner as `shed` is.
  std::function<void(Descriptor)> closeLater;
  // What the listings of these folders use (the find's options): kept while the pool is.
  std::shared_ptr<const void> keep;
  // The listings that the find of these folders has asked for, counted by the find.
  std::uint64_t listings = 0;
  // The latest lookup of a folder's own descriptor (when it was taken), with the count of
  // listings then: a find may take a folder's times from it until it asks for another listing.
  struct Look {
    const FolderNode* node = nullptr;
    std::uint64_t listing = 0;
    std::time_t modified = 0, changed = 0;  // st_mtim and st_ctim, in seconds
  };
  Look latest;

 private:
  friend class FolderNode;
  bool GiveOneUp(const FolderNode* keep);
  std::list<FolderNode*> holders_;        // in the order they took their descriptor
  std::size_t capacity_ = 4096;           // descriptors the folders of one search hold at most
  std::size_t nodes_ = 0;                 // alive
  std::shared_ptr<DescriptorPool> self_;  // while nodes are alive
};

class FolderNode {
 public:
  // Opens `path` relative to `parent` (or to the current folder); null (errno set) when it could
  // not. With `noFollow`, a link in the last part of `path` is not followed. `pool` is owned by
  // a shared_ptr.
  static NodeRef Open(DescriptorPool& pool, NodeRef parent, std::string_view path, bool noFollow);
  // The folder `path` of `parent` that another thread opened as `fd`, which fstat gave as `st`.
  static NodeRef Adopt(DescriptorPool& pool, NodeRef parent, std::string_view path, bool noFollow,
                       Descriptor fd, const struct stat& st);
  FolderNode(const FolderNode&) = delete;
  FolderNode& operator=(const FolderNode&) = delete;

  // The folder's descriptor, opened again if it was given up; -1 (errno set) when it cannot be,
  // or when what the path now leads to is another folder.
  int Fd();
  // Which folder this is, from its descriptor; false when it cannot be told.
  bool Identify(FolderId* id);
  // Its part of the path, as the pattern that opened it named it.
  std::string_view part() const noexcept { return {Chars(), partLength_}; }
  // The whole path, from the top node's part down (for messages only: it costs the depth).
  std::string Path() const;

 private:
  friend class DescriptorPool;
  friend class NodeRef;
  FolderNode(DescriptorPool& pool, NodeRef parent, std::string_view path, bool noFollow);
  ~FolderNode();
  // A node is one block: its part of the path follows it (a deep walk keeps a node a level, and
  // a string of its own would cost 32 bytes more, and a block of its own for a long name).
  static FolderNode* Make(DescriptorPool& pool, NodeRef parent, std::string_view path,
                          bool noFollow);
  static void Destroy(FolderNode* node) noexcept;
  const char* Chars() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  // What a node does as it goes, while it still holds its parent.
  void Leave() noexcept;
  void GiveUp();
  // Opens the folder again relative to its parent, which is open.
  bool OpenAgain();
  // Keeps `fd` as the folder's descriptor if it is the folder (or the folder was never opened).
  bool Take(Descriptor fd);

  DescriptorPool* pool_;  // kept by every node alive (DescriptorPool::self_)
  NodeRef parent_;        // null: its part is relative to the current folder
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::list<FolderNode*>::iterator at_;
  Descriptor fd_;            // closed while given up
  std::uint32_t holds_ = 0;  // NodeRefs that hold it
  std::uint32_t partLength_;  // of its part, relative to the parent, in the characters after it
  bool noFollow_ = false;     // opened with O_NOFOLLOW
  bool known_ = false;        // device_ and inode_ are the folder's
  bool held_ = false;         // fd_ is open and at_ is its place among the holders
};

}  // namespace vantor::platform::posix
