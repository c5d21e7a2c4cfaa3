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
  // depth: trees deeper than the platform's path limit go too.
  static void RemoveAt(int at, const char* name) {
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      unlinkat(at, name, 0);
      return;
    }
    DIR* folder = fdopendir(fd);
    if (!folder) {
      close(fd);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    for (const std::string& entry : names) RemoveAt(fd, entry.c_str());
    closedir(folder);
    unlinkat(at, name, AT_REMOVEDIR);
  }

  std::string root_;
};

}  // namespace vantor::testing
