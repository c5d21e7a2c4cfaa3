// The POSIX find layer on real folders: listings owned by their callers and closed in any order,
// folders opened relative to the listing handed in, and a file pass that sees the folder as it is
// when it runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/find.h"
#include "temp_tree.h"
#include <vantor/search.h>
#include <vantor/text.h>

namespace vantor::platform {
namespace {

using testing::TempTree;

std::set<std::string> Names(FindHandle& listing, FindDataA& data) {
  std::set<std::string> names;
  if (!listing) return names;
  do names.insert(data.cFileName);
  while (listing->Next(&data));
  return names;
}

// Listings are independent owners: closing them out of order, closing the find before them and
// opening more in between leaves every listing whole (AddressSanitizer watches the memory).
TEST(PosixFind, ListingsCloseInAnyOrder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"a", "b", "c"}) {
    tree.Folder(folder);
    tree.File(std::string(folder) + "/1.txt");
    tree.File(std::string(folder) + "/2.txt");
  }
  auto find = SystemFind().NewFind({});
  FindDataA data;
  FindHandle root = find->First((tree.root() + "/*").c_str(), &data, FindPurpose::kFolders);
  ASSERT_TRUE(root);
  FindHandle a = find->First(tree.Path("a/*").c_str(), &data, FindPurpose::kFiles, root.get());
  ASSERT_TRUE(a);
  FindHandle b = find->First(tree.Path("b/*").c_str(), &data, FindPurpose::kFiles, root.get());
  ASSERT_TRUE(b);
  root.reset();  // the parent before its children
  a.reset();
  FindHandle c = find->First(tree.Path("c/*.txt").c_str(), &data, FindPurpose::kFiles, b.get(),
                             std::move(b));  // a listing of another folder handed in twice
  find.reset();                              // the find before its listings
  EXPECT_EQ(Names(c, data), (std::set<std::string>{"1.txt", "2.txt"}));
}

// A listing that outlives its find, and whose folder gave its descriptor up, opens the folder
// again when it next needs it; with no descriptor left it fails as the system says, and asks
// nothing of the find that is gone (AddressSanitizer watches the memory). In a child: it lowers
// the descriptor limit and uses all that is left.
TEST(PosixFind, AListingThatOutlivesItsFindAsksNothingOfIt) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  constexpr int kFolders = 9;  // one more than the pool of a limit of 16 holds
  for (int i = 0; i < kFolders; ++i) {
    tree.Folder("f" + std::to_string(i));
    tree.File("f" + std::to_string(i) + "/x.txt");
  }
  const int status = testing::InChildWithDescriptors(16, false, [&] {
    FindOptions options;
    options.jobs = 2;  // a find that reads ahead has something to shed
    auto find = SystemFind().NewFind(options);
    FindDataA data;
    std::vector<FindHandle> listings;
    for (int i = 0; i < kFolders; ++i)
      listings.push_back(
          find->First(tree.Path("f" + std::to_string(i) + "/*"), &data, FindPurpose::kFiles));
    if (!listings.front()) return 4;
    listings.resize(1);  // its folder's descriptor was the one given up
    find.reset();
    std::vector<int> spent;
    for (int fd; (fd = dup(0)) >= 0;) spent.push_back(fd);
    FolderId id;
    const bool identified = listings.front()->IdentifyEntry(".", &id);
    for (int fd : spent) close(fd);
    return identified ? 5 : 0;
  });
  ASSERT_GE(status, 0) << "the child died of signal " << -status;
  if (status == 3) GTEST_SKIP() << "the descriptor limit cannot be lowered here";
  EXPECT_EQ(status, 0) << "4: nothing listed; 5: a descriptor where none was left";
}

// A listing of the same folder handed to the next First gives its descriptor; a listing of the
// parent lets a folder open by its last name.
TEST(PosixFind, OpensRelativeToTheListingsItIsHanded) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/x.txt");
  tree.File("y.txt");
  auto find = SystemFind().NewFind({});
  FindDataA data;
  const std::string moved = tree.root() + "-moved";
  FindHandle root = find->First((tree.root() + "/*.*").c_str(), &data, FindPurpose::kFolders);
  ASSERT_TRUE(root);
  // From here the folder is reachable through the open listing only.
  ASSERT_EQ(rename(tree.root().c_str(), moved.c_str()), 0);
  FindHandle sub =
      find->First(tree.Path("sub/*.txt").c_str(), &data, FindPurpose::kFiles, root.get());
  const std::set<std::string> inSub = Names(sub, data);
  FindHandle files = find->First((tree.root() + "/*.txt").c_str(), &data, FindPurpose::kFiles,
                                 nullptr, std::move(root));
  const std::set<std::string> inRoot = Names(files, data);
  ASSERT_EQ(rename(moved.c_str(), tree.root().c_str()), 0);
  EXPECT_EQ(inSub, (std::set<std::string>{"x.txt"}));
  EXPECT_EQ(inRoot, (std::set<std::string>{"y.txt"}));
}

// Reports what it cannot open, with the system's reason.
TEST(PosixFind, TellsOfFoldersItCannotOpen) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string told;
  int error = 0;
  FindOptions options;
  options.onError = [&](std::string_view path, int number) {
    told = path;
    error = number;
  };
  auto find = SystemFind().NewFind(options);
  FindDataA data;
  EXPECT_FALSE(find->First(tree.Path("missing/*").c_str(), &data, FindPurpose::kFiles));
  EXPECT_EQ(told, tree.Path("missing/"));
  EXPECT_EQ(error, ENOENT);
  told.clear();
  EXPECT_FALSE(find->First((tree.root() + "/nothing-matches").c_str(), &data, FindPurpose::kFiles));
  EXPECT_EQ(told, "");
}

// Without link following, a link is listed as itself.
TEST(PosixFind, ListsLinksAsThemselvesWhenAsked) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("target");
  tree.Link("to-folder", "target");
  FindOptions options;
  options.followLinks = false;
  auto find = SystemFind().NewFind(options);
  FindDataA data;
  FindHandle listing =
      find->First((tree.root() + "/to-folder").c_str(), &data, FindPurpose::kFiles);
  ASSERT_TRUE(listing);
  EXPECT_EQ(data.dwFileAttributes & (kAttributeDirectory | kAttributeReparsePoint),
            kAttributeReparsePoint);
}

// A file listing for names alone looks up only what the walk needs: a file its listing tells is
// one gets no lookup (no size, no times in its record), while a link is still followed to learn
// whether it leads to a folder, and one that leads nowhere is still left out.
TEST(PosixFind, ANamesListingLooksUpOnlyWhatTheWalkNeeds) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("folder");
  tree.File("file", "12345");
  tree.Link("to-file", "file");
  tree.Link("to-folder", "folder");
  tree.Link("broken", "nothing");
  using Listed = std::pair<std::uint32_t, std::uint32_t>;  // attributes, size
  for (const FindPurpose purpose : {FindPurpose::kFiles, FindPurpose::kNames}) {
    auto find = SystemFind().NewFind({});
    FindDataA data;
    FindHandle listing = find->First((tree.root() + "/*").c_str(), &data, purpose);
    std::map<std::string, Listed> listed;
    for (bool more = bool(listing); more; more = listing->Next(&data))
      listed[data.cFileName] = {data.dwFileAttributes, data.nFileSizeLow};
    const std::uint32_t size = purpose == FindPurpose::kNames ? 0 : 5;
    EXPECT_EQ(listed, (std::map<std::string, Listed>{
                          {".", {kAttributeDirectory | kAttributeHidden, 0}},
                          {"..", {kAttributeDirectory | kAttributeHidden, 0}},
                          {"file", {kAttributeArchive, size}},
                          {"folder", {kAttributeDirectory, 0}},
                          {"to-file", {kAttributeArchive, 5}},  // looked up to tell its kind
                          {"to-folder", {kAttributeDirectory | kAttributeReparsePoint, 0}},
                      }))
        << (purpose == FindPurpose::kNames ? "names" : "files");
  }
}

// Asked to, a find that follows links lists one that leads nowhere as itself (kind link, its own
// size), for names and for whole records; a folder listing still passes over it, unreported.
TEST(PosixFind, ListsALinkThatLeadsNowhereAsItselfWhenAsked) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Link("broken", "nothing");
  tree.File("file");
  int reports = 0;
  FindOptions options;
  options.brokenLinks = true;
  options.onError = [&](std::string_view, int) { ++reports; };
  for (const FindPurpose purpose :
       {FindPurpose::kFiles, FindPurpose::kNames, FindPurpose::kFolders}) {
    auto find = SystemFind().NewFind(options);
    FindDataA data;
    FindHandle listing = find->First((tree.root() + "/broken").c_str(), &data, purpose);
    if (purpose == FindPurpose::kFolders) {
      EXPECT_FALSE(listing);
      continue;
    }
    ASSERT_TRUE(listing);
    EXPECT_EQ(data.dwFileAttributes, kAttributeArchive | kAttributeReparsePoint);
    EXPECT_EQ(data.dwReserved0, static_cast<std::uint32_t>(DT_LNK));
    EXPECT_EQ(data.nFileSizeLow, 7u);
  }
  EXPECT_EQ(reports, 0);
}

// A find layer that runs `change` once, when the listing `trigger` is asked for.
class FindThatChanges final : public FindApi {
 public:
  FindThatChanges(std::string trigger, std::function<void()> change)
      : trigger_(std::move(trigger)), change_(std::move(change)) {}
  std::unique_ptr<Find> NewFind(const FindOptions& options) override {
    return std::make_unique<Changing>(SystemFind().NewFind(options), *this);
  }

 private:
  class Changing final : public Find {
   public:
    Changing(std::unique_ptr<Find> real, FindThatChanges& of) : real_(std::move(real)), of_(of) {}
    FindHandle First(std::string_view pattern, FindDataA* data, FindPurpose purpose,
                     Listing* parent, FindHandle previous) override {
      if (pattern == of_.trigger_ && of_.change_) std::exchange(of_.change_, nullptr)();
      return real_->First(pattern, data, purpose, parent, std::move(previous));
    }
    bool IdentifiesWhatItOpens() const noexcept override { return real_->IdentifiesWhatItOpens(); }

   private:
    std::unique_ptr<Find> real_;
    FindThatChanges& of_;
  };
  std::string trigger_;
  std::function<void()> change_;
};

// Once on a folder just made, once on one whose times are older than the coarsest clock tick:
// the file pass lists what the folder holds then, not what it held before.
TEST(PosixFind, TheFilePassSeesTheFolderAsItIsThen) {
  for (const bool settled : {false, true}) {
    TempTree tree;
    ASSERT_TRUE(tree.ok());
    tree.Folder("D/sub");
    tree.File("D/sub/inside.txt");
    tree.File("D/kept.txt");
    tree.File("D/lost.txt");
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    // D gains one file and loses another while the search is in D's subfolder, between D's
    // subfolder pass and its file pass.
    FindThatChanges find(tree.Path("D/sub/*.*"), [&] {
      tree.File("D/gained.txt", "new");
      unlink(tree.Path("D/lost.txt").c_str());
    });
    auto search = Search::Create(find);
    search->SearchFiles(FromNarrow(tree.Path("D")), u"*.txt", -1);
    std::set<std::string> names;
    auto walk = search->Files()->NewEnum();
    while (auto file = walk->Next()) names.insert(ToNarrow(file->FileName()));
    EXPECT_EQ(names, (std::set<std::string>{"inside.txt", "kept.txt", "gained.txt"}))
        << (settled ? "settled folder" : "new folder");
  }
}

// The file pass's folder D gains a file and loses another, on settled trees (folder times older
// than the coarsest tick, so that a reading made before can be proven to be the folder's):
// - while the walk asks `prunes` about D's only subfolder, right between D's two passes;
// - when the walk is about to enter D's only subfolder, which goes with the change: no folder
//   is opened between D's passes, and the last look at D is from before it was read;
// - while a walk deeper than its descriptors is at the bottom, so that D's descriptor was given
//   up and is taken again on the way back up, just before D's file pass.
// The file pass lists D as it is then, not as it was read.
TEST(PosixFind, TheFilePassSeesChangesMadeBetweenItsPassesAndBelowItsDescriptors) {
  TempTree pruned, gone, deep;
  ASSERT_TRUE(pruned.ok() && gone.ok() && deep.ok());
  std::string chain = "D";
  for (int level = 0; level < 40; ++level) chain += "/c";
  for (TempTree* tree : {&pruned, &gone, &deep}) {
    tree->Folder(tree == &deep ? chain : "D/sub");
    tree->File("D/kept.txt");
    tree->File("D/lost.txt");
  }
  const auto change = [](const TempTree& tree) {
    tree.File("aside", "new");
    rename(tree.Path("aside").c_str(), tree.Path("D/gained.txt").c_str());
    unlink(tree.Path("D/lost.txt").c_str());
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  const auto listed = [](Search& search) {
    std::set<std::string> names;
    auto walk = search.Files()->NewEnum();
    while (auto file = walk->Next()) names.insert(ToNarrow(file->FileName()));
    names.erase("c");
    return names;
  };
  const std::set<std::string> expected{"kept.txt", "gained.txt"};
  for (unsigned jobs : {1u, 0u}) {
    SearchOptions options;
    options.jobs = jobs;
    options.folderResults = true;
    options.prune = true;
    bool asked = false;
    options.prunes = [&](int, const char* name, std::string_view, std::int32_t) {
      if (std::string_view(name) == "sub" && !asked) change(pruned);
      asked = true;
      return true;
    };
    auto search = Search::Create();
    search->SetOptions(std::move(options));
    search->SearchFiles(FromNarrow(pruned.Path("D")), u"*", -1);
    std::set<std::string> names = listed(*search);
    EXPECT_EQ(names.erase("sub"), 1u);
    EXPECT_EQ(names, expected) << "changed by prunes, jobs " << jobs;
  }
  {
    FindThatChanges find(gone.Path("D/sub/*.*"), [&] {
      rmdir(gone.Path("D/sub").c_str());
      change(gone);
    });
    auto search = Search::Create(find);
    SearchOptions options;
    options.jobs = 1;
    search->SetOptions(std::move(options));
    search->SearchFiles(FromNarrow(gone.Path("D")), u"*.txt", -1);
    EXPECT_EQ(listed(*search), expected) << "changed as its subfolder went";
  }
  // The descriptors the test inherited go first; the pool keeps to half of the rest.
  const int status = testing::InChildWithDescriptors(16, true, [&] {
    FindThatChanges find(deep.Path(chain + "/*.*"), [&] { change(deep); });
    auto search = Search::Create(find);
    SearchOptions options;
    options.jobs = 1;
    search->SetOptions(std::move(options));
    search->SearchFiles(FromNarrow(deep.Path("D")), u"*.txt", -1);
    return listed(*search) == expected ? 0 : 1;
  });
  ASSERT_GE(status, 0) << "the child died of signal " << -status;
  if (status == 3) GTEST_SKIP() << "the limit cannot be lowered here (Valgrind)";
  EXPECT_EQ(status, 0) << "changed below the descriptors: D listed as it was read";
}

}  // namespace
}  // namespace vantor::platform
