// The cost of one question to the ignore stack, for an entry three folders below a work tree's
// root: with no rules, with a typical project's .gitignore (names, suffixes, a few anchored
// paths), with one of 500 rules; and the cost of entering and leaving a folder that has no
// ignore file of its own: looked for (the lookups that find none), or known from its listing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/ignore_stack.h"

namespace {

using vantor::platform::posix::IgnoreSettings;
using vantor::platform::posix::IgnoreStack;

const char* const kTypical =
    "# dependencies\nnode_modules/\n/.pnp\n.pnp.js\n\n# testing\n/coverage\n\n# production\n"
    "/build\n/dist/\n\n# misc\n.DS_Store\n.env.local\n.env.*.local\n*.log\nnpm-debug.log*\n"
    "*.o\n*.a\n*.so\n*.pyc\n__pycache__/\n*.swp\n*~\n.idea/\n.vscode/\n*.tmp\ntarget/\n"
    "**/generated/**\n!keep.log\n";

const char* const kNames[] = {"index.js", "README.md", "main.c", "util.o",  "server.log",
                              "keep.log", "Makefile",  "lib",    "test.py", "config.json"};

class Tree {
 public:
  explicit Tree(const std::string& rules) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ignore-bench-XXXXXX";
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    std::filesystem::create_directories(root_ + "/.git");
    std::filesystem::create_directories(root_ + "/src/app/parts");
    std::ofstream(root_ + "/.gitignore") << rules;
  }
  ~Tree() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A stack started at the tree's root, three folders deep.
struct Deep {
  explicit Deep(const Tree& tree) : stack(IgnoreSettings{}) {
    fds.push_back(open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    stack.Start(fds.back());
    for (const char* name : {"src", "app", "parts"}) {
      fds.push_back(openat(fds.back(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      stack.Push(fds.back(), name);
    }
  }
  ~Deep() {
    for (int fd : fds) close(fd);
  }
  IgnoreStack stack;
  std::vector<int> fds;
};

void Ask(benchmark::State& state, const std::string& rules) {
  const Tree tree(rules);
  Deep deep(tree);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(deep.stack.Ignored(kNames[i], false));
    if (++i == std::size(kNames)) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IgnoredNoRules(benchmark::State& state) { Ask(state, ""); }
void BM_IgnoredTypicalGitignore(benchmark::State& state) { Ask(state, kTypical); }
void BM_Ignored500Rules(benchmark::State& state) {
  std::string rules;
  for (int i = 0; i < 250; ++i)
    rules += "name" + std::to_string(i) + "\n*.ext" + std::to_string(i) + "\n";
  Ask(state, rules);
}

void BM_PushPopFolderWithoutRules(benchmark::State& state) {
  const Tree tree(kTypical);
  Deep deep(tree);
  const int fd = openat(deep.fds.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    deep.stack.Push(fd, "more");
    deep.stack.Pop();
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

// The same, told by the folder's listing that none of the sources is there.
void BM_PushPopFolderListedWithoutSources(benchmark::State& state) {
  const Tree tree(kTypical);
  Deep deep(tree);
  const int fd = openat(deep.fds.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    deep.stack.Push(fd, "more", 0);
    deep.stack.Pop();
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_IgnoredNoRules);
BENCHMARK(BM_IgnoredTypicalGitignore);
BENCHMARK(BM_Ignored500Rules);
BENCHMARK(BM_PushPopFolderWithoutRules);
BENCHMARK(BM_PushPopFolderListedWithoutSources);

}  // namespace

BENCHMARK_MAIN();
