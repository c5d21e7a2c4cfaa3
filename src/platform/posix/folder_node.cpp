#include "platform/posix/folder_node.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <cerrno>
#include <vector>

#include "platform/posix/folder_read.h"

namespace vantor::platform::posix {

DescriptorPool::DescriptorPool() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    capacity_ = std::max<std::size_t>(4, static_cast<std::size_t>(limit.rlim_cur / 2));
}

bool DescriptorPool::GiveOneUp(const FolderNode* keep) {
  for (FolderNode* holder : holders_) {
    if (holder == keep) continue;
    holder->GiveUp();
    return true;
  }
  return false;
}

NodeRef::NodeRef(FolderNode* node) noexcept : node_(node) {
  if (node_) ++node_->holds_;
}

void NodeRef::Release(FolderNode* node) noexcept {
  while (node && --node->holds_ == 0) {
    node->Leave();  // still holding its parent
    // Its hold on its parent goes on the next turn, not in its destructor.
    FolderNode* const parent = std::exchange(node->parent_.node_, nullptr);
    FolderNode::Destroy(node);
    node = parent;
  }
}

NodeRef FolderNode::Open(DescriptorPool& pool, NodeRef parent, std::string_view path,
                         bool noFollow) {
  NodeRef node(Make(pool, std::move(parent), path, noFollow));
  return node->Fd() >= 0 ? node : nullptr;
}

NodeRef FolderNode::Adopt(DescriptorPool& pool, NodeRef parent, std::string_view path,
                          bool noFollow, Descriptor fd, const struct stat& st) {
  NodeRef node(Make(pool, std::move(parent), path, noFollow));
  node->known_ = true;
  node->device_ = st.st_dev;
  node->inode_ = st.st_ino;
  DescriptorPool& holders = *node->pool_;
  if (holders.holders_.size() >= holders.capacity_) holders.GiveOneUp(node->parent_.get());
  node->at_ = holders.holders_.insert(holders.holders_.end(), node.get());
  node->held_ = true;
  node->fd_ = std::move(fd);
  return node;
}

FolderNode* FolderNode::Make(DescriptorPool& pool, NodeRef parent, std::string_view path,
                             bool noFollow) {
  if (path.size() > UINT32_MAX) throw std::bad_alloc();
  void* block = ::operator new(sizeof(FolderNode) + path.size());
  std::memcpy(static_cast<char*>(block) + sizeof(FolderNode), path.data(), path.size());
  try {
    return new (block) FolderNode(pool, std::move(parent), path, noFollow);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
}

void FolderNode::Destroy(FolderNode* node) noexcept {
  node->~FolderNode();
  ::operator delete(static_cast<void*>(node));
}

FolderNode::FolderNode(DescriptorPool& pool, NodeRef parent, std::string_view path, bool noFollow)
    : pool_(&pool),
      parent_(std::move(parent)),
      partLength_(static_cast<std::uint32_t>(path.size())),
      noFollow_(noFollow) {
  if (pool_->nodes_++ == 0) pool_->self_ = pool_->shared_from_this();
}

FolderNode::~FolderNode() {
  if (--pool_->nodes_ == 0) std::shared_ptr<DescriptorPool> last = std::move(pool_->self_);
}

void FolderNode::Leave() noexcept {
  // A walk goes back up the way it came: a parent that gave its descriptor up and that another
  // still holds (its listing) takes one from here (its "..", the same folder as long as the
  // identity says so), so that climbing out of a tree deeper than the pool costs one open a
  // level, not the whole way down again.
  if (held_ && parent_ && parent_->fd_.get() < 0 && parent_->known_ && parent_->holds_ > 1) {
    Descriptor up(openat(fd_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.get() >= 0) {
      pool_->holders_.erase(at_);
      held_ = false;
      fd_ = Descriptor();
      try {
        parent_->Take(std::move(up));
      } catch (const std::bad_alloc&) {
        // The parent opens itself again when it is next used.
      }
    }
  }
  if (held_) pool_->holders_.erase(at_);
  if (pool_->latest.node == this) pool_->latest = {};
  if (fd_.get() >= 0 && pool_->closeLater) pool_->closeLater(std::move(fd_));
}

int FolderNode::Fd() {
  if (fd_.get() >= 0) return fd_.get();
  // The nearest folder above that is open, then each folder below it in turn: no recursion, so
  // that a folder any depth below one that gave its descriptor up opens again.
  std::vector<FolderNode*> closed;
  for (FolderNode* node = this; node && node->fd_.get() < 0; node = node->parent_.get())
    closed.push_back(node);
  for (auto node = closed.rbegin(); node != closed.rend(); ++node)
    if (!(*node)->OpenAgain()) return -1;
  return fd_.get();
}

bool FolderNode::OpenAgain() {
  const int at = parent_ ? parent_->fd_.get() : AT_FDCWD;
  DescriptorPool& pool = *pool_;
  if (pool.holders_.size() >= pool.capacity_) pool.GiveOneUp(parent_.get());
  Descriptor fd;
  for (;;) {
    fd = OpenFolder(at, part(), noFollow_);
    if (fd.get() >= 0 || (errno != EMFILE && errno != ENFILE)) break;
    if (!pool.GiveOneUp(parent_.get()) && !(pool.shed && pool.shed())) break;
  }
  return fd.get() >= 0 && Take(std::move(fd));
}

bool FolderNode::Take(Descriptor fd) {
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  if (known_ && (st.st_dev != device_ || st.st_ino != inode_)) {
    errno = ESTALE;  // moved away or swapped while its descriptor was given up
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  known_ = true;
  pool_->latest = {this, pool_->listings, st.st_mtim.tv_sec, st.st_ctim.tv_sec};
  if (!held_) at_ = pool_->holders_.insert(pool_->holders_.end(), this);
  held_ = true;
  fd_ = std::move(fd);
  return true;
}

bool FolderNode::Identify(FolderId* id) {
  if (!known_ && Fd() < 0) return false;
  *id = {static_cast<std::uint64_t>(device_), static_cast<std::uint64_t>(inode_)};
  return true;
}

std::string FolderNode::Path() const {
  std::vector<const FolderNode*> chain;
  for (const FolderNode* node = this; node; node = node->parent_.get()) chain.push_back(node);
  std::string path;
  for (auto node = chain.rbegin(); node != chain.rend(); ++node) path += (*node)->part();
  return path;
}

void FolderNode::GiveUp() {
  fd_ = Descriptor();
  pool_->holders_.erase(at_);
  held_ = false;
}

}  // namespace vantor::platform::posix
