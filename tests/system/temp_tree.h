// A folder tree made by a test under the system's temporary folder, removed afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantor::testing {

class TempTree {
 public:
  explicit TempTree(const char* base = nullptr) {
    std::string pattern =
        std::string(base ? base : std::filesystem::temp_directory_path().c_str()) +
        "/vantor-test-XXXXXX";
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempTree() {
    if (!root_.empty()) RemoveAt(AT_FDCWD, root_.c_str());
  }
  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void Folder(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  void File(const std::string& relative, const std::string& content = "") const {
    std::ofstream(Path(relative), std::ios::binary) << content;
  }
  // A file of `size` bytes that holds no data (sparse where the file system allows); true when
  // made.
  static bool SizedFileAt(const std::string& path, std::uint64_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool sized = size == 0 || ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return sized;
  }
  bool SizedFile(const std::string& relative, std::uint64_t size) const {
    return SizedFileAt(Path(relative), size);
  }
  void Link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, Path(relative));
  }

 private:
  // Removes `name` below the open folder `at`, by descriptors, so that no path grows with the
  // depth, and with its own stack of folders, so that trees of any depth go too.
  static void RemoveAt(int at, const char* name) {
    struct Open {
      int fd;
      std::string name;  // in the folder above
      std::vector<std::string> entries;
    };
    std::vector<Open> stack;
    auto enter = [&](int parent, const std::string& entry) {
      const int fd = openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        unlinkat(parent, entry.c_str(), 0);
        return;
      }
      Open folder{fd, entry, {}};
      if (DIR* listing = fdopendir(dup(fd))) {
        while (const dirent* e = readdir(listing))
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            folder.entries.emplace_back(e->d_name);
        closedir(listing);
      }
      stack.push_back(std::move(folder));
    };
    enter(at, name);
    while (!stack.empty()) {
      Open& top = stack.back();
      if (!top.entries.empty()) {
        const std::string entry = std::move(top.entries.back());
        top.entries.pop_back();
        enter(top.fd, entry);
        continue;
      }
      const std::string done = std::move(top.name);
      close(top.fd);
      stack.pop_back();
      unlinkat(stack.empty() ? at : stack.back().fd, done.c_str(), AT_REMOVEDIR);
    }
  }

  std::string root_;
};

}  // namespace vantor::testing
