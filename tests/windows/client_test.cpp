// Vantor.dll as its clients use it: through the interface tables and by dispatch number.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "com_test_support.h"
// (after windows.h, which com_test_support.h brings)
#include <psapi.h>

namespace vantor::wintest {
namespace {

// A FILETIME value, in 100 ns ticks from 1601. It is a whole 13,259,200,000 seconds, so a
// conversion that drops fractions of a second loses nothing of it.
constexpr ULONGLONG kMarch4th2021 = 132592000000000000ULL;  // 2021-03-06 15:06:40 UTC

// Makes the object through COM's registration, as a client would. A failure is recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value; the caller then gets an
// empty pointer.
Com<_Search> NewSearch() {
  Com<_Search> search;
  EXPECT_EQ(
      CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search, search.put_void()),
      S_OK);
  return search;
}

// Returns a counted reference of its own, so the collection stays usable after the search is
// released. `search` must not be null.
Com<_Files> FilesOf(_Search* search) {
  Com<_Files> files;
  EXPECT_EQ(search->get_Files(files.put()), S_OK);
  return files;
}

// Positions start at 1. The index goes in as a 4-byte integer, which the collection reads as a
// position and not as a key.
Com<_File> Item(_Files* files, LONG position) {
  VARIANT index;
  V_VT(&index) = VT_I4;
  V_I4(&index) = position;
  Com<_File> file;
  EXPECT_EQ(files->get_Item(index, file.put()), S_OK);
  return file;
}

// Takes one of _File's text getters as a member pointer, so one helper serves them all. The
// calling convention is part of the pointer's type and must be spelled out for 32-bit builds. The
// Bstr owns the returned text and TextOf copies it before it is freed.
std::wstring Text(HRESULT (STDMETHODCALLTYPE _File::*get)(BSTR*), _File* file) {
  Bstr text;
  EXPECT_EQ((file->*get)(text.put()), S_OK);
  return TextOf(text);
}

// Walks the positions 1 to Count in order, so the result also shows the order in which files were
// added. The temporary Com from Item lives until the full expression ends, long enough for Text to
// use its raw pointer.
std::vector<std::wstring> FullNames(_Files* files) {
  LONG count = 0;
  files->get_Count(&count);
  std::vector<std::wstring> names;
  for (LONG i = 1; i <= count; ++i)
    names.push_back(Text(&_File::get_FileNameFull, Item(files, i).get()));
  return names;
}

// D holds files d1 and d2 and folders A (a1) and B (b1, and folder C with c1).
void MakeExampleTree(const TempTree& tree) {
  // Folders come before the files in them, and B before B\C, since each is made inside one that
  // must already exist.
  tree.Folder(L"A");
  tree.Folder(L"B");
  tree.Folder(L"B\\C");
  tree.File(L"d1.txt", 1, kMarch4th2021);
  tree.File(L"d2.txt", 22, kMarch4th2021);
  tree.File(L"A\\a1.txt", 333, kMarch4th2021);
  tree.File(L"B\\b1.txt", 0, kMarch4th2021);
  tree.File(L"B\\C\\c1.txt", 5, kMarch4th2021);
  // Does not match "*.txt", so of the six files made here a recursive search for that pattern
  // finds five, and a flat one two.
  tree.File(L"B\\skip.log", 5, kMarch4th2021);
}

TEST(EarlyBound, CreatesANewSearchEachTime) {
  CLSID byName;
  // Looks the class up by the name scripts use and checks that it leads to the same class as the
  // CLSID, which the other tests use directly.
  ASSERT_EQ(CLSIDFromProgID(L"Vantor.Search", &byName), S_OK);
  EXPECT_TRUE(IsEqualCLSID(byName, CLSID_Search));
  Com<_Search> a = NewSearch(), b = NewSearch();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  // One search hands out the same collection each time it is asked, and two searches never share
  // one: fa and fa2 are one pointer, fb another.
  Com<_Files> fa = FilesOf(a.get()), fa2 = FilesOf(a.get()), fb = FilesOf(b.get());
  EXPECT_EQ(fa.get(), fa2.get());
  EXPECT_NE(fa.get(), fb.get());
}

// Files and File objects are reached through a search, so asking the library for their class
// objects must fail. An interface id passed as a class id is refused in the same way.
TEST(EarlyBound, OnlySearchHasAClassObject) {
  HMODULE module = LoadLibraryW(DllPath().c_str());
  ASSERT_TRUE(module);
  auto getClassObject =
      Export<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(module, "DllGetClassObject");
  ASSERT_TRUE(getClassObject);
  for (const CLSID* clsid : {&CLSID_Files, &CLSID_File, &IID__Search}) {
    // Starts as a non-null dummy, so the check below shows that a failed call sets the result to
    // null and does not just leave it alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(*clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
  }
  Com<IClassFactory> factory;
  EXPECT_EQ(getClassObject(CLSID_Search, IID_IClassFactory, factory.put_void()), S_OK);
  // Released before FreeLibrary, because a release after the library has gone would call code that
  // is no longer mapped.
  factory.reset();
  FreeLibrary(module);
}

TEST(EarlyBound, SearchesARealTreeSubfoldersFirst) {
  TempTree tree;
  MakeExampleTree(tree);
  Com<_Search> search = NewSearch();
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");
  ASSERT_EQ(search->SearchFiles(path.get(), pattern.get(), VARIANT_TRUE), S_OK);
  Com<_Files> files = FilesOf(search.get());
  const std::wstring r = tree.root() + L"\\";
  EXPECT_EQ(FullNames(files.get()),
            (std::vector<std::wstring>{r + L"A\\a1.txt", r + L"B\\C\\c1.txt", r + L"B\\b1.txt",
                                       r + L"d1.txt", r + L"d2.txt"}));
  // Keyed by bare name, which works because no two matching files in the tree share one. b1.txt is
  // there with 0 bytes, so an empty file is found too.
  const std::map<std::wstring, double> sizes = {
      {L"a1.txt", 333}, {L"c1.txt", 5}, {L"b1.txt", 0}, {L"d1.txt", 1}, {L"d2.txt", 22}};
  for (LONG i = 1; i <= 5; ++i) {
    Com<_File> file = Item(files.get(), i);
    const std::wstring full = Text(&_File::get_FileNameFull, file.get());
    const std::wstring name = Text(&_File::get_FileName, file.get());
    const std::wstring folder = Text(&_File::get_FilePath, file.get());
    SCOPED_TRACE(Narrow(full));
    // FilePath keeps its closing separator, so the two parts join to the full name with nothing
    // between them.
    EXPECT_EQ(folder + name, full);
    EXPECT_EQ(folder.back(), L'\\');
    double size = -1;
    file->get_FileSize(&size);
    EXPECT_EQ(size, sizes.at(name));
    LONG attributes = 0;
    file->get_FileAttributes(&attributes);
    // The expected attributes and times are read from the file system itself, so the test does not
    // depend on what attributes or creation time the disk gives a new file.
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(static_cast<DWORD>(attributes), data.dwFileAttributes);
    DATE modified = 0, created = 0, accessed = 0;
    file->get_Modified(&modified);
    file->get_Created(&created);
    file->get_Accessed(&accessed);
    EXPECT_DOUBLE_EQ(modified, DateOfFileTime(kMarch4th2021));
    // Joins the two halves of a FILETIME. The upper half is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    auto time = [](const FILETIME& t) {
      return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    EXPECT_DOUBLE_EQ(created, DateOfFileTime(time(data.ftCreationTime)));
    EXPECT_DOUBLE_EQ(accessed, DateOfFileTime(time(data.ftLastAccessTime)));
  }

  // Flat, on the same search: appended after the first results.
  ASSERT_EQ(search->SearchFiles(path.get(), pattern.get(), VARIANT_FALSE), S_OK);
  // Five files from the first call and d1 and d2 from the second make 7. `files` was fetched
  // before the second call and still shows its results. Index 5 of the zero-based vector is the
  // sixth file, the first of the new ones.
  EXPECT_EQ(FullNames(files.get()).size(), 7u);
  EXPECT_EQ(FullNames(files.get())[5], r + L"d1.txt");
}

// A FileName with a folder part: FilePath and FileNameFull name the folder that was listed.
TEST(EarlyBound, AFileNameWithAFolderPartNamesTheRealFile) {
  TempTree tree;
  tree.Folder(L"sub");
  tree.Folder(L"other");
  tree.File(L"sub\\a.txt", 1, kMarch4th2021);
  tree.File(L"other\\b.log", 2, kMarch4th2021);
  struct Case {
    std::wstring path, name, folder;
  };
  // The folder part is kept as written: a forward slash stays a forward slash, and ".." is not
  // resolved away. The third case leaves sub for its sibling, so its FilePath still contains
  // sub\..\other\.
  const Case cases[] = {
      {tree.root(), L"sub\\*.txt", tree.root() + L"\\sub\\"},
      {tree.root(), L"sub/*.txt", tree.root() + L"\\sub/"},
      {tree.Path(L"sub"), L"..\\other\\*.log", tree.Path(L"sub") + L"\\..\\other\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    Com<_Search> search = NewSearch();
    Bstr path = NewText(c.path), pattern = NewText(c.name);
    ASSERT_EQ(search->SearchFiles(path.get(), pattern.get(), VARIANT_FALSE), S_OK);
    Com<_Files> files = FilesOf(search.get());
    ASSERT_EQ(FullNames(files.get()).size(), 1u);
    Com<_File> file = Item(files.get(), 1);
    const std::wstring full = Text(&_File::get_FileNameFull, file.get());
    EXPECT_EQ(Text(&_File::get_FilePath, file.get()), c.folder);
    EXPECT_EQ(full, c.folder + Text(&_File::get_FileName, file.get()));
    // Asks the system for the full name as reported, which shows that it opens a real file and is
    // not merely joined consistently.
    EXPECT_NE(GetFileAttributesW(full.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

// The platform reads a name as ending at a NUL: a text with one names nothing, and is no failure
// either (the test runs alone too, where any event-log entry fails it).
TEST(EarlyBound, ATextHoldingANulFindsNothing) {
  TempTree tree;
  tree.Folder(L"a");
  tree.File(L"a.txt", 1, kMarch4th2021);
  tree.File(L"a\\b.txt", 1, kMarch4th2021);
  // Built from a count and a character, because a string made from the literal L"\0" would end at
  // once and be empty.
  const std::wstring root = tree.root(), nul(1, L'\0');
  struct Case {
    std::wstring path, name;
  };
  // The NUL stands at the start, the end and in the middle of the path and of the name. Cut at the
  // NUL, several of these would still name something real: root + "\a" + NUL + "zz" would become
  // the folder a, where b.txt lies.
  const Case cases[] = {
      {nul + root, L"*.txt"},           {root + nul, L"*.txt"},
      {root + nul + L"junk", L"*.txt"}, {root + L"\\a" + nul + L"zz", L"*.txt"},
      {root + L"\\" + nul, L"*.txt"},   {root, L"*.txt" + nul},
      {root, nul + L"*.txt"},           {root, L"a" + nul + L".txt"},
  };
  for (const auto& c : cases) {
    for (const VARIANT_BOOL recursive : {VARIANT_FALSE, VARIANT_TRUE}) {
      SCOPED_TRACE(Narrow(c.path + L"|" + c.name) + (recursive ? " recursive" : " flat"));
      Com<_Search> search = NewSearch();
      Bstr path = NewText(c.path), pattern = NewText(c.name);
      // The call succeeds even though nothing can match; the empty collection is the only sign.
      ASSERT_EQ(search->SearchFiles(path.get(), pattern.get(), recursive), S_OK);
      EXPECT_TRUE(FullNames(FilesOf(search.get()).get()).empty());
    }
  }
  // The same tree without the NUL: what the cases would have found.
  Com<_Search> control = NewSearch();
  Bstr path = NewText(root), pattern = NewText(L"*.txt");
  ASSERT_EQ(control->SearchFiles(path.get(), pattern.get(), VARIANT_TRUE), S_OK);
  // a.txt and a\b.txt, so the empty results above come from the NUL and not from a tree without
  // matches.
  EXPECT_EQ(FullNames(FilesOf(control.get()).get()).size(), 2u);
}

TEST(EarlyBound, OneObjectPerFileAndFailuresCarryErrorInformation) {
  Com<_Search> search = NewSearch();
  Com<_Files> files = FilesOf(search.get());
  Bstr name = NewText(L"x");
  // Add takes the key by address, so that null can mean no key. The caller still owns the text and
  // frees it after the call.
  BSTR key = SysAllocString(L"Key");
  Com<_File> added;
  ASSERT_EQ(files->Add(name.get(), &key, added.put()), S_OK);
  SysFreeString(key);
  // Item hands out the stored object, not a new one for each request, and it is the same object
  // that Add returned. A client may therefore compare pointers to compare files.
  Com<_File> first = Item(files.get(), 1), again = Item(files.get(), 1);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first.get(), added.get());

  Com<_File> duplicate;
  // "KEY" clashes with "Key", since keys are compared ignoring case. The low word of the status,
  // 0x1C9, is 457, the Visual Basic error number for this description.
  BSTR sameKey = SysAllocString(L"KEY");
  EXPECT_EQ(files->Add(name.get(), &sameKey, duplicate.put()), static_cast<HRESULT>(0x800A01C9));
  SysFreeString(sameKey);
  EXPECT_FALSE(duplicate);
  // GetErrorInfo takes the thread's error object and clears it, so it has to be read before
  // another failing call replaces it.
  Com<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  Bstr description;
  info->GetDescription(description.put());
  EXPECT_EQ(TextOf(description),
            L"This key is already associated with an element of this collection");
  // Clients ask this interface first whether the error information belongs to the interface they
  // called, and ignore the information if it does not say so.
  Com<ISupportErrorInfo> supports;
  ASSERT_EQ(files->QueryInterface(IID_ISupportErrorInfo, supports.put_void()), S_OK);
  EXPECT_EQ(supports->InterfaceSupportsErrorInfo(IID__Files), S_OK);

  VARIANT index;
  V_VT(&index) = VT_I4;
  // The collection holds one file, so position 99 is out of range; an empty variant is neither a
  // position nor a key and gives a type mismatch instead.
  V_I4(&index) = 99;
  Com<_File> none;
  EXPECT_EQ(files->get_Item(index, none.put()), static_cast<HRESULT>(0x800A0009));
  V_VT(&index) = VT_EMPTY;
  EXPECT_EQ(files->Remove(index), static_cast<HRESULT>(0x800A000D));

  // Each object names its class.
  struct Case {
    IUnknown* object;
    const CLSID* clsid;
  };
  for (const Case& c : {Case{search.get(), &CLSID_Search}, Case{files.get(), &CLSID_Files},
                        Case{first.get(), &CLSID_File}}) {
    // The class information's GUID must be the CLSID of the object's own class, which is how a
    // host learns what it holds. File and Files answer too, although they have no class object.
    Com<IProvideClassInfo> provide;
    ASSERT_EQ(c.object->QueryInterface(IID_IProvideClassInfo, provide.put_void()), S_OK);
    Com<ITypeInfo> type;
    ASSERT_EQ(provide->GetClassInfo(type.put()), S_OK);
    TYPEATTR* attr = nullptr;
    type->GetTypeAttr(&attr);
    EXPECT_TRUE(IsEqualGUID(attr->guid, *c.clsid));
    // Each GetTypeAttr needs its ReleaseTypeAttr on the same type information, while that is still
    // held.
    type->ReleaseTypeAttr(attr);
  }
}

// All eight written before any is read, each with a value of its own: a property that reads or
// writes another's shows.
TEST(EarlyBound, AFileKeepsWhatEachPropertyIsGiven) {
  // The temporary search is released at the end of this statement. The collection lives on by
  // itself, which is enough for adding files by hand.
  Com<_Files> files = FilesOf(NewSearch().get());
  Bstr added = NewText(L"added");
  Com<_File> file;
  ASSERT_EQ(files->Add(added.get(), nullptr, file.put()), S_OK);
  // Pairs each text property's setter with its getter, so that one loop writes all three and a
  // later one reads them.
  struct TextCase {
    HRESULT (STDMETHODCALLTYPE _File::*put)(BSTR);
    HRESULT (STDMETHODCALLTYPE _File::*get)(BSTR*);
    const wchar_t* value;
  };
  const TextCase texts[] = {
      {&_File::put_FileNameFull, &_File::get_FileNameFull, L"C:\\folder\\full.txt"},
      {&_File::put_FilePath, &_File::get_FilePath, L"C:\\path\\"},
      {&_File::put_FileName, &_File::get_FileName, L"name.txt"},
  };
  // Each text given is freed at the end of its statement, so the reads further down succeed only
  // if the File keeps a copy.
  for (const TextCase& c : texts) ASSERT_EQ((file.get()->*c.put)(NewText(c.value).get()), S_OK);
  ASSERT_EQ(file->put_FileAttributes(0x21), S_OK);
  ASSERT_EQ(file->put_Accessed(1.25), S_OK);
  ASSERT_EQ(file->put_Modified(2.5), S_OK);
  ASSERT_EQ(file->put_Created(3.75), S_OK);
  ASSERT_EQ(file->put_FileSize(4096), S_OK);

  for (const TextCase& c : texts) EXPECT_EQ(Text(c.get, file.get()), c.value);
  LONG attributes = 0;
  DATE accessed = 0, modified = 0, created = 0;
  double size = 0;
  EXPECT_EQ(file->get_FileAttributes(&attributes), S_OK);
  EXPECT_EQ(file->get_Accessed(&accessed), S_OK);
  EXPECT_EQ(file->get_Modified(&modified), S_OK);
  EXPECT_EQ(file->get_Created(&created), S_OK);
  EXPECT_EQ(file->get_FileSize(&size), S_OK);
  // The three dates are distinct sums of powers of two, so they are exact in a double and can be
  // compared with ==. Swapped properties would show up as swapped values.
  EXPECT_EQ(std::tuple(attributes, accessed, modified, created, size),
            std::tuple(0x21L, 1.25, 2.5, 3.75, 4096.0));

  // A get with no place for its result.
  for (const TextCase& c : texts) EXPECT_EQ((file.get()->*c.get)(nullptr), E_POINTER);
  EXPECT_EQ(file->get_FileAttributes(nullptr), E_POINTER);
  EXPECT_EQ(file->get_Accessed(nullptr), E_POINTER);
  EXPECT_EQ(file->get_Modified(nullptr), E_POINTER);
  EXPECT_EQ(file->get_Created(nullptr), E_POINTER);
  EXPECT_EQ(file->get_FileSize(nullptr), E_POINTER);
}

// A host that asks for a text with no place for it, again and again, loses no memory: the text is
// made only once there is a place to put it.
TEST(EarlyBound, ATextAskedForWithNoPlaceCostsNothing) {
  Com<_Files> files = FilesOf(NewSearch().get());
  Bstr added = NewText(L"added");
  Com<_File> file;
  ASSERT_EQ(files->Add(added.get(), nullptr, file.put()), S_OK);
  // 4000 characters of two bytes make a text of 8000 bytes, large enough for a loss on each call
  // to stand out.
  ASSERT_EQ(file->put_FileName(NewText(std::wstring(4000, L'n').c_str()).get()), S_OK);
  // Reads how much memory the whole process has committed, so other activity in the process counts
  // as well; the limit below leaves room for that.
  const auto used = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
  };
  const SIZE_T before = used();
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(file->get_FileName(nullptr), E_POINTER);
  // Lost texts would take 20,000 x 8,000 bytes: 160 MB.
  EXPECT_LT(used() - before, SIZE_T{16} << 20);
}

TEST(EarlyBound, EachObjectAnswersItsOwnInterfacesAndNoOther) {
  Com<_Search> search = NewSearch();
  Com<_Files> files = FilesOf(search.get());
  Bstr name = NewText(L"a");
  Com<_File> file;
  ASSERT_EQ(files->Add(name.get(), nullptr, file.put()), S_OK);
  Com<IUnknown> walk;
  // The enumerator is an object of its own, with its own identity and a shorter list of
  // interfaces: it has no IDispatch.
  ASSERT_EQ(files->get_NewEnum(walk.put()), S_OK);
  Com<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Search, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            S_OK);
  // The interfaces that Search, Files and File have in common; each case adds the object's own.
  const std::vector<const IID*> face = {&IID_IUnknown, &IID_IDispatch, &IID_ISupportErrorInfo,
                                        &IID_IProvideClassInfo};
  // Takes the list by value, so adding to it leaves `face` unchanged for the next case.
  auto with = [](std::vector<const IID*> ids, const IID* more) {
    ids.push_back(more);
    return ids;
  };
  struct Case {
    const char* name;
    IUnknown* object;
    std::vector<const IID*> answered, refused;
  };
  const Case cases[] = {
      {"Search", search.get(), with(face, &IID__Search), {&IID__Files, &IID_IEnumVARIANT}},
      {"Files", files.get(), with(face, &IID__Files), {&IID__File, &IID_IClassFactory}},
      {"File", file.get(), with(face, &IID__File), {&IID__Search, &IID_IEnumVARIANT}},
      {"enumerator", walk.get(), {&IID_IUnknown, &IID_IEnumVARIANT}, {&IID_IDispatch, &IID__Files}},
      {"class object", factory.get(), {&IID_IUnknown, &IID_IClassFactory}, {&IID__Search}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // COM requires that a request for IUnknown gives the same pointer every time, because clients
    // compare these pointers to tell whether two interfaces belong to one object.
    Com<IUnknown> identity;
    ASSERT_EQ(c.object->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    for (const IID* iid : c.answered) {
      Com<IUnknown> asked, again;
      ASSERT_EQ(c.object->QueryInterface(*iid, asked.put_void()), S_OK);
      // One object, one identity, whichever of its interfaces is asked.
      ASSERT_EQ(asked->QueryInterface(IID_IUnknown, again.put_void()), S_OK);
      EXPECT_EQ(again.get(), identity.get());
    }
    for (const IID* iid : c.refused) {
      // Non-null at first, so that the check shows the refused request clearing the result.
      void* asked = reinterpret_cast<void*>(1);
      EXPECT_EQ(c.object->QueryInterface(*iid, &asked), E_NOINTERFACE);
      EXPECT_EQ(asked, nullptr);
    }
    EXPECT_EQ(c.object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  }
}

TEST(EarlyBound, TheLibraryStaysWhileAnyObjectLives) {
  // This handle keeps the library mapped until FreeLibrary below, so `canUnload` stays callable
  // even after the last object is gone.
  HMODULE module = LoadLibraryW(DllPath().c_str());
  ASSERT_TRUE(module);
  auto canUnload = Export<HRESULT(WINAPI*)()>(module, "DllCanUnloadNow");
  ASSERT_TRUE(canUnload);
  CoFreeUnusedLibraries();
  // Declared outside the block, so it is the one reference left when the search and its collection
  // are released at the block's end.
  Com<_File> kept;
  {
    Com<_Search> search = NewSearch();
    EXPECT_EQ(canUnload(), S_FALSE);
    Com<_Files> files = FilesOf(search.get());
    Bstr name = NewText(L"kept");
    ASSERT_EQ(files->Add(name.get(), nullptr, kept.put()), S_OK);
  }
  EXPECT_EQ(canUnload(), S_FALSE);  // a File outlives its collection
  Bstr full;
  kept->get_FileNameFull(full.put());
  EXPECT_EQ(TextOf(full), L"kept");
  // Only now does the last object go, and the answer changes to S_OK. An object of this library
  // still held elsewhere in the process would keep it at S_FALSE.
  kept.reset();
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(module);
}

// Late binding: names to numbers, then Invoke.
DISPID IdOf(IDispatch* object, const wchar_t* name) {
  // GetIDsOfNames is declared with non-const names, hence the cast. The array may hold a member
  // followed by its parameters; here it is just the member.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
      << Narrow(name);
  return id;
}

// `thrown`, when given, receives the status of an exception (DISP_E_EXCEPTION), 0 for none.
HRESULT Call(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             std::vector<DISPID> named = {}, SCODE* thrown = nullptr) {
  // Callers list arguments in written order, while DISPPARAMS wants the last one first: {path,
  // pattern, flag} becomes flag, pattern, path. The vector is a copy, but the texts and objects
  // inside still belong to the caller.
  std::reverse(args.begin(), args.end());
  DISPPARAMS params{args.data(), named.data(), static_cast<UINT>(args.size()),
                    static_cast<UINT>(named.size())};
  EXCEPINFO exception{};
  UINT argError = 0;
  // Overwrites what `result` held without releasing it, so a caller that reuses a variant must
  // clear it first. It also makes a later VariantClear valid when the call fails.
  if (result) VariantInit(result);
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception,
                              &argError);
  if (thrown) *thrown = hr == DISP_E_EXCEPTION ? exception.scode : 0;
  // The caller of Invoke owns the exception's texts. Without an exception they are still null from
  // the initialisation, and SysFreeString accepts null.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

// The variant borrows the text and takes no copy. The Bstr it came from must outlive it, and it
// must not be passed to VariantClear, or the text would be freed twice.
VARIANT Str(BSTR text) {
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;
  return v;
}

VARIANT Int(LONG value) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

TEST(LateBound, SearchesWithAndWithoutTheOptionalFlag) {
  TempTree tree;
  MakeExampleTree(tree);
  Com<IDispatch> search;
  ASSERT_EQ(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             search.put_void()),
            S_OK);
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");
  const DISPID searchFiles = IdOf(search.get(), L"SearchFiles");
  // The numbers are part of what clients are built against, so they must not change. Other tests
  // here pass them to Invoke directly.
  EXPECT_EQ(searchFiles, 0x60030001);
  ASSERT_EQ(Call(search.get(), searchFiles, DISPATCH_METHOD, {Str(path.get()), Str(pattern.get())},
                 nullptr),
            S_OK);

  VARIANT files;
  ASSERT_EQ(Call(search.get(), IdOf(search.get(), L"Files"), DISPATCH_PROPERTYGET, {}, &files),
            S_OK);
  ASSERT_EQ(V_VT(&files), VT_DISPATCH);
  // Borrowed from `files`, which owns the reference. It is valid until `files` is cleared at the
  // end of the test.
  IDispatch* collection = V_DISPATCH(&files);
  VARIANT count;
  // The same number means Files on a Search and Count on a Files object: numbers belong to an
  // interface and are not unique across the library.
  ASSERT_EQ(Call(collection, 0x68030000, DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(V_I4(&count), 2);  // no recursion when the flag is left out

  // The flag by name.
  VARIANT flag;
  V_VT(&flag) = VT_BOOL;
  V_BOOL(&flag) = VARIANT_TRUE;
  DISPID ids[4];
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"SearchFiles"), const_cast<LPOLESTR>(L"Recursive")};
  // Asked for together, the first id is the member's and the second the number of its parameter,
  // which is valid only with that member.
  ASSERT_EQ(search->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
  // Named arguments come first in the array: Recursive, then the positional ones in reverse.
  std::vector<VARIANT> args{Str(path.get()), Str(pattern.get()), flag};
  // Call reverses the three arguments, which puts the flag first, and ids[1] then names that first
  // one. Path and pattern stay positional.
  ASSERT_EQ(Call(search.get(), searchFiles, DISPATCH_METHOD, args, nullptr, {ids[1]}), S_OK);
  ASSERT_EQ(Call(collection, 0x68030000, DISPATCH_PROPERTYGET, {}, &count), S_OK);
  // Two from the flat search and five from the recursive one.
  EXPECT_EQ(V_I4(&count), 7);

  // Dispatch number 0 is Item; -4 gives an enumerator that walks the collection in order.
  VARIANT item;
  ASSERT_EQ(Call(collection, DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {Int(3)}, &item),
            S_OK);
  ASSERT_EQ(V_VT(&item), VT_DISPATCH);
  VARIANT name;
  ASSERT_EQ(Call(V_DISPATCH(&item), IdOf(V_DISPATCH(&item), L"FileNameFull"), DISPATCH_PROPERTYGET,
                 {}, &name),
            S_OK);
  // Positions 1 and 2 are d1 and d2 from the flat search, so position 3 is the first file of the
  // recursive one, from subfolder A.
  EXPECT_EQ(std::wstring(V_BSTR(&name)), tree.root() + L"\\A\\a1.txt");
  VariantClear(&name);
  VariantClear(&item);

  VARIANT enumerator;
  ASSERT_EQ(
      Call(collection, DISPID_NEWENUM, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &enumerator),
      S_OK);
  Com<IEnumVARIANT> walk;
  ASSERT_EQ(V_UNKNOWN(&enumerator)->QueryInterface(IID_IEnumVARIANT, walk.put_void()), S_OK);
  VariantClear(&enumerator);
  VARIANT elements[10];
  ULONG fetched = 0;
  // Ten are asked for and seven exist. Next answers S_FALSE when it gives fewer than asked, and
  // the count tells how many elements were filled; only those may be cleared.
  EXPECT_EQ(walk->Next(10, elements, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 7u);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&elements[i]);

  // Unknown names and numbers.
  LPOLESTR bogus[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
  DISPID id = 0;
  EXPECT_EQ(search->GetIDsOfNames(IID_NULL, bogus, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(Call(search.get(), 0x12345, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
  // Last, because `collection` is used through this variant's reference up to here.
  VariantClear(&files);
}

TEST(LateBound, AddTakesAMissingKeyOrAVariantReference) {
  Com<IDispatch> search;
  ASSERT_EQ(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             search.put_void()),
            S_OK);
  VARIANT files;
  ASSERT_EQ(Call(search.get(), 0x68030000, DISPATCH_PROPERTYGET, {}, &files), S_OK);
  IDispatch* collection = V_DISPATCH(&files);
  Bstr plain = NewText(L"plain"), keyed = NewText(L"keyed"), key = NewText(L"TheKey");

  VARIANT result;
  ASSERT_EQ(Call(collection, 0x60030001, DISPATCH_METHOD, {Str(plain.get())}, &result), S_OK);
  EXPECT_EQ(V_VT(&result), VT_DISPATCH);
  VariantClear(&result);

  // This is how Automation passes an optional argument that was left out in place. It must act
  // like no key at all, and the second "plain" without a key does not clash with the first.
  VARIANT missing;
  V_VT(&missing) = VT_ERROR;
  V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
  ASSERT_EQ(Call(collection, 0x60030001, DISPATCH_METHOD, {Str(plain.get()), missing}, &result),
            S_OK);
  VariantClear(&result);

  VARIANT variable = Str(key.get());  // a script's variable: a reference to a variant
  VARIANT reference;
  V_VT(&reference) = VT_VARIANT | VT_BYREF;
  V_VARIANTREF(&reference) = &variable;
  ASSERT_EQ(Call(collection, 0x60030001, DISPATCH_METHOD, {Str(keyed.get()), reference}, &result),
            S_OK);
  VariantClear(&result);

  // Stored as "TheKey" through the reference and looked up in lower case: the lookup ignores case
  // as well.
  Bstr lookup = NewText(L"thekey");
  ASSERT_EQ(Call(collection, DISPID_VALUE, DISPATCH_PROPERTYGET, {Str(lookup.get())}, &result),
            S_OK);
  VARIANT name;
  ASSERT_EQ(Call(V_DISPATCH(&result), 0x68030007, DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(std::wstring(V_BSTR(&name)), L"keyed");
  VariantClear(&name);
  VariantClear(&result);

  // The same key again fails with the collection's error, as an exception.
  EXPECT_EQ(Call(collection, 0x60030001, DISPATCH_METHOD, {Str(keyed.get()), reference}, &result),
            DISP_E_EXCEPTION);
  VARIANT count;
  ASSERT_EQ(Call(collection, 0x68030000, DISPATCH_PROPERTYGET, {}, &count), S_OK);
  // "plain" twice and "keyed" once; the refused duplicate added nothing.
  EXPECT_EQ(V_I4(&count), 3);
  VariantClear(&files);
}

// Calls with pointers and counts that do not fit together are refused before anything is read,
// by every object and every member.
TEST(LateBound, MalformedCallsAreRefused) {
  Com<_Search> search = NewSearch();
  Com<_Files> files = FilesOf(search.get());
  Bstr name = NewText(L"x");
  Com<_File> file;
  ASSERT_EQ(files->Add(name.get(), nullptr, file.put()), S_OK);
  struct Target {
    IDispatch* object;
    DISPID member;
  };
  // One member or more from each of the three classes, with different argument counts, so the
  // refusal cannot depend on one member's own checks.
  const Target targets[] = {{search.get(), 0x60030001},  // SearchFiles
                            {files.get(), 0x60030001},   // Add
                            {files.get(), DISPID_VALUE},
                            {file.get(), 0x68030000}};
  const GUID other = IID__Search;
  for (const Target& t : targets) {
    SCOPED_TRACE(t.member);
    VARIANT args[2];
    args[0] = Str(name.get());
    args[1] = Str(name.get());
    DISPID namedIds[1] = {0};
    struct Params {
      DISPPARAMS params;
      const IID* riid;
      HRESULT expected;
    };
    // The fields are the values, the ids of the named arguments, the count of arguments and the
    // count of named ones. Only the pointers and counts are wrong, or in the last case the
    // interface id, which Automation reserves and requires to be IID_NULL.
    const Params cases[] = {
        {{args, nullptr, 1, 1}, &IID_NULL, E_INVALIDARG},     // a named argument without its number
        {{nullptr, nullptr, 1, 0}, &IID_NULL, E_INVALIDARG},  // an argument without its value
        {{args, namedIds, 1, 2}, &IID_NULL, E_INVALIDARG},    // more named than there are
        {{args, nullptr, 1, 0}, &other, DISP_E_UNKNOWNINTERFACE},
    };
    for (const Params& c : cases) {
      // Invoke takes a non-const pointer, so each call gets a copy and the table stays as written.
      DISPPARAMS params = c.params;
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(t.object->Invoke(t.member, *c.riid, LOCALE_USER_DEFAULT,
                                 DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr,
                                 nullptr),
                c.expected);
      VariantClear(&result);
    }
    // A missing parameter block is a bad pointer, E_POINTER, unlike a block whose contents do not
    // agree, which is E_INVALIDARG above.
    EXPECT_EQ(t.object->Invoke(t.member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr,
                               nullptr, nullptr, nullptr),
              E_POINTER);

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"FileName")};
    // The array itself is there but the name inside it is null, which must be noticed before the
    // name is read.
    LPOLESTR holes[] = {nullptr};
    DISPID id = 0;
    EXPECT_EQ(t.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
    EXPECT_EQ(t.object->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, &id), E_POINTER);
    EXPECT_EQ(t.object->GetIDsOfNames(IID_NULL, holes, 1, LOCALE_USER_DEFAULT, &id), E_POINTER);
    EXPECT_EQ(t.object->GetIDsOfNames(other, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNINTERFACE);
  }
}

// One more argument than a member takes is a wrong count on every member, found by name or by
// number, and the member does not run.
TEST(LateBound, TooManyArgumentsAreAWrongCountOnEveryMember) {
  TempTree tree;
  MakeExampleTree(tree);
  Com<_Search> search = NewSearch();
  Com<_Files> files = FilesOf(search.get());
  Bstr name = NewText(L"x");
  Com<_File> file;
  ASSERT_EQ(files->Add(name.get(), nullptr, file.put()), S_OK);
  struct Case {
    IDispatch* object;
    // Null for the enumerator, which the test reaches by its number alone.
    const wchar_t* name;
    DISPID id;
    WORD flags;
    int takes;  // arguments the member takes; one more is passed
  };
  constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kCall = DISPATCH_METHOD;
  const Case cases[] = {
      {search.get(), L"SearchFiles", 0x60030001, kCall, 3},
      // Files hands what it does not take on to Item, which takes one.
      {search.get(), L"Files", 0x68030000, kGet, 1},
      {search.get(), L"Files", 0x68030000, kCall | kGet, 1},
      {files.get(), L"Add", 0x60030001, kCall, 2},
      {files.get(), L"Item", DISPID_VALUE, kGet, 1},
      {files.get(), L"Item", DISPID_VALUE, kCall | kGet, 1},
      {files.get(), L"Count", 0x68030000, kGet, 0},
      {files.get(), L"Remove", 0x60030002, kCall, 1},
      {files.get(), nullptr, DISPID_NEWENUM, kGet, 0},
      {file.get(), L"FileNameFull", 0x68030007, kGet, 0},
      {file.get(), L"FileNameFull", 0x68030007, kPut, 1},
      {file.get(), L"FileAttributes", 0x68030006, kPut, 1},
      {file.get(), L"Accessed", 0x68030004, kGet, 0},
      {file.get(), L"FileSize", 0x68030001, kPut, 1},
      {file.get(), L"FileName", 0x68030000, kGet, 0},
  };
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");
  for (const Case& c : cases) {
    const DISPID id = c.name ? IdOf(c.object, c.name) : c.id;
    EXPECT_EQ(id, c.id);
    // Texts where the member takes texts, so that only the count is wrong.
    std::vector<VARIANT> args(c.takes + 1, Str(c.id == 0x60030001 ? path.get() : name.get()));
    if (c.takes > 0 && c.id == 0x60030001) args[1] = Str(pattern.get());
    // In a property put the value is the last argument. Call's reversal moves it to the front,
    // where DISPID_PROPERTYPUT names it, as Automation requires for a put.
    if (c.flags == kPut) args.back() = Int(0);
    std::vector<DISPID> named;
    if (c.flags == kPut) named.push_back(DISPID_PROPERTYPUT);
    VARIANT result;
    EXPECT_EQ(Call(c.object, id, c.flags, args, &result, named), DISP_E_BADPARAMCOUNT)
        << Narrow(c.name ? c.name : L"NewEnum") << " flags " << c.flags;
    VariantClear(&result);
  }
  LONG count = 0;
  EXPECT_EQ(files->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);  // nothing searched, added or removed
  // The File still has its first name, so the refused put of FileNameFull did not run either.
  EXPECT_EQ(Text(&_File::get_FileNameFull, file.get()), L"x");
}

// A position or key applied to Files reaches Files' default member, Item, as the type library's
// dispatch hands it on: `search.Files(1)` is `search.Files.Item(1)`, whatever flags a script
// engine calls it with, and Item's own answers (an error, a wrong count) come back unchanged.
TEST(LateBound, APositionOrKeyOnFilesReachesItem) {
  TempTree tree;
  MakeExampleTree(tree);
  Com<_Search> search = NewSearch();
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");
  ASSERT_EQ(search->SearchFiles(path.get(), pattern.get(), VARIANT_TRUE), S_OK);
  Com<_Files> files = FilesOf(search.get());
  BSTR key = SysAllocString(L"Key");
  Bstr name = NewText(L"keyed");
  Com<_File> keyed;
  ASSERT_EQ(files->Add(name.get(), &key, keyed.put()), S_OK);
  SysFreeString(key);
  Bstr otherCase = NewText(L"KEY"), unknown = NewText(L"nope");
  // Fetched directly from the collection as the expected objects. The calls below must return
  // these very pointers, not equal copies.
  const Com<_File> first = Item(files.get(), 1), third = Item(files.get(), 3);

  constexpr WORD kGet = DISPATCH_PROPERTYGET, kCall = DISPATCH_METHOD;
  // The statuses that Item itself raises: a position out of range and an unknown key. Through
  // Files they arrive inside an exception, unchanged.
  constexpr SCODE kOutOfRange = 0x800A0009, kNoSuchKey = 0x800A0005;
  struct Case {
    const char* line;  // what a script writes
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT status;
    IDispatch* found;  // when it succeeds
    SCODE thrown = 0;  // when it fails with an exception
  };
  const Case cases[] = {
      {"Files(1)", kGet, {Int(1)}, S_OK, first.get()},
      {"Files(3), called", kCall | kGet, {Int(3)}, S_OK, third.get()},
      {"Files(1) from JScript", kCall, {Int(1)}, S_OK, first.get()},
      {"Files(\"KEY\")", kCall | kGet, {Str(otherCase.get())}, S_OK, keyed.get()},
      {"Files", kGet, {}, S_OK, files.get()},
      {"Files(99)", kCall | kGet, {Int(99)}, DISP_E_EXCEPTION, nullptr, kOutOfRange},
      {"Files(\"nope\")", kGet, {Str(unknown.get())}, DISP_E_EXCEPTION, nullptr, kNoSuchKey},
      {"Files(1, 2)", kCall | kGet, {Int(1), Int(2)}, DISP_E_BADPARAMCOUNT, nullptr},
      {"Files = 1", DISPATCH_PROPERTYPUT, {Int(1)}, DISP_E_MEMBERNOTFOUND, nullptr},
  };
  for (const Case& c : cases) {
    VARIANT result;
    SCODE thrown = 0;
    std::vector<DISPID> named;
    // The put needs its value named. Without that the call could be refused for its form and would
    // not show that Files cannot be assigned.
    if (c.flags == DISPATCH_PROPERTYPUT) named.push_back(DISPID_PROPERTYPUT);
    EXPECT_EQ(Call(search.get(), 0x68030000, c.flags, c.args, &result, named, &thrown), c.status)
        << c.line;
    EXPECT_EQ(thrown, c.thrown) << c.line;
    if (c.found) {
      EXPECT_EQ(V_VT(&result), VT_DISPATCH) << c.line;
      // The union is read as an object only when the type says it holds one, so a wrong type fails
      // the test and does not read a meaningless pointer.
      EXPECT_EQ(V_VT(&result) == VT_DISPATCH ? V_DISPATCH(&result) : nullptr, c.found) << c.line;
    }
    VariantClear(&result);
  }
  // A call whose result goes unused.
  EXPECT_EQ(Call(search.get(), 0x68030000, kCall, {Int(1)}, nullptr), S_OK);
  // Item's File has no default member: what Item does not take is a wrong count.
  EXPECT_EQ(Call(files.get(), DISPID_VALUE, kCall | kGet, {Int(1), Int(1)}, nullptr),
            DISP_E_BADPARAMCOUNT);
  LONG count = 0;
  EXPECT_EQ(files->get_Count(&count), S_OK);
  // Five found files and the one added by key; none of the calls changed the collection.
  EXPECT_EQ(count, 6);
}

// The four entry points keep their names and ordinals 1 to 4; DllInstall comes fifth and takes
// "user" or nothing.
TEST(Library, ExportsByNameAndOrdinal) {
  HMODULE module = LoadLibraryW(DllPath().c_str());
  ASSERT_TRUE(module);
  const std::pair<const char*, WORD> exports[] = {{"DllCanUnloadNow", 1},
                                                  {"DllGetClassObject", 2},
                                                  {"DllRegisterServer", 3},
                                                  {"DllUnregisterServer", 4},
                                                  {"DllInstall", 5}};
  for (const auto& [name, ordinal] : exports) {
    FARPROC byName = GetProcAddress(module, name);
    EXPECT_TRUE(byName) << name;
    // MAKEINTRESOURCEA passes the ordinal in place of a name. Both ways must give the same
    // address, since some clients bind by number.
    EXPECT_EQ(byName, GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) << name;
  }
  // No sixth ordinal: an added export has to be entered in this list too.
  EXPECT_FALSE(GetProcAddress(module, MAKEINTRESOURCEA(6)));
  auto install = reinterpret_cast<HRESULT(WINAPI*)(BOOL, LPCWSTR)>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllInstall")));
  ASSERT_TRUE(install);
  // Both words are refused, on install and on uninstall. "users" shows that the word must match
  // whole, not just begin with "user".
  EXPECT_EQ(install(TRUE, L"machine"), E_INVALIDARG);
  EXPECT_EQ(install(FALSE, L"users"), E_INVALIDARG);
  FreeLibrary(module);
}

// Asking uses the answer up: GetErrorInfo clears the thread's error object, so a second call right
// after gives false.
bool HasErrorInfo() {
  Com<IErrorInfo> info;
  return GetErrorInfo(0, info.put()) == S_OK && info;
}

// A failure that sets no error information of its own clears the thread's, so that a client
// (or a wrapper) never shows the description of an older failure.
TEST(ErrorInformation, AFailureWithoutItsOwnLeavesNoneBehind) {
  Com<IDispatch> search;
  ASSERT_EQ(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             search.put_void()),
            S_OK);
  VARIANT files;
  ASSERT_EQ(Call(search.get(), 0x68030000, DISPATCH_PROPERTYGET, {}, &files), S_OK);
  Com<_Files> collection;
  // The query takes a reference of its own, so the variant can be cleared on the next line while
  // `collection` stays valid.
  ASSERT_EQ(V_DISPATCH(&files)->QueryInterface(IID__Files, collection.put_void()), S_OK);
  VariantClear(&files);
  Com<_File> file;
  // Position 42 is out of range, since nothing is ever added here. It serves to leave error
  // information behind before each case.
  VARIANT nothing = Int(42);
  // Calls that fail without error information of their own: missing result pointers, missing
  // parameters, a wrong argument count, and unknown numbers and names. They are stored as
  // functions so that each can run after a fresh older failure.
  std::vector<std::function<HRESULT()>> failures = {
      [&] { return collection->get_Count(nullptr); },
      [&] { return collection->get_Item(nothing, nullptr); },
      [&] {
        return search->Invoke(0x12345, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr,
                              nullptr);
      },
      [&] { return Call(collection.get(), 0x60030001, DISPATCH_METHOD, {}, nullptr); },
      [&] { return Call(search.get(), 0x12345, DISPATCH_METHOD, {}, nullptr); },
      [&] {
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
        DISPID id;
        return search->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
      },
  };
  for (std::size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(i);
    // A failure with error information, left unread.
    ASSERT_EQ(collection->get_Item(nothing, file.put()), static_cast<HRESULT>(0x800A0009));
    // The older failure's information is still set when this runs, so finding none afterwards
    // shows that this call removed it.
    EXPECT_TRUE(FAILED(failures[i]()));
    EXPECT_FALSE(HasErrorInfo());
  }
}

// A position or key that cannot be read at all is a type mismatch, not memory.
TEST(EarlyBound, AVariantThatCannotBeReadIsATypeMismatch) {
  Com<_Search> search = NewSearch();
  Com<_Files> files = FilesOf(search.get());
  Bstr name = NewText(L"x");
  Com<_File> added;
  ASSERT_EQ(files->Add(name.get(), nullptr, added.put()), S_OK);
  // The innermost value is the valid position 1, so the failure of `twice` comes from the second
  // reference and not from the value.
  VARIANT inner = Int(1);
  VARIANT reference;  // a reference to a variant
  V_VT(&reference) = VT_VARIANT | VT_BYREF;
  V_VARIANTREF(&reference) = &inner;
  VARIANT twice;  // a reference to a reference
  V_VT(&twice) = VT_VARIANT | VT_BYREF;
  V_VARIANTREF(&twice) = &reference;
  VARIANT badType;
  V_VT(&badType) = 15;  // a type number that no variant has
  VARIANT toNothing;    // a reference to no variant at all
  V_VT(&toNothing) = VT_VARIANT | VT_BYREF;
  V_VARIANTREF(&toNothing) = nullptr;
  for (const VARIANT& index : {twice, badType, toNothing}) {
    Com<_File> file;
    EXPECT_EQ(files->get_Item(index, file.put()), static_cast<HRESULT>(0x800A000D));
    Com<IErrorInfo> info;
    // Read before Remove is called, which fails as well and would replace it.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr description;
    info->GetDescription(description.put());
    EXPECT_EQ(TextOf(description), L"Type mismatch");
    EXPECT_EQ(files->Remove(index), static_cast<HRESULT>(0x800A000D));
    // Here the bad variant stands where Add expects its text, so the dispatch refuses it while
    // converting the argument, with the Automation status and not the collection's own.
    EXPECT_EQ(Call(files.get(), 0x60030001, DISPATCH_METHOD, {index}, nullptr),  // Add
              DISP_E_TYPEMISMATCH);
  }
  // Through the type library's dispatch too: a text by reference to nothing.
  VARIANT noText;
  // A reference to a text whose address is null. It must be noticed before the address is
  // followed.
  V_VT(&noText) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&noText) = nullptr;
  EXPECT_EQ(Call(search.get(), 0x60030001, DISPATCH_METHOD, {noText, noText}, nullptr),
            DISP_E_TYPEMISMATCH);  // SearchFiles
  EXPECT_EQ(Call(files.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {noText}, nullptr),
            DISP_E_TYPEMISMATCH);  // Item
  Com<_File> file;
  EXPECT_EQ(files->get_Item(reference, file.put()), S_OK);  // one reference is followed
}

// What each kind of variant is to the collection: a number (of any numeric type, a date, a truth
// value) a position, rounded; a text (even one of digits) a key, compared ignoring case; a
// reference the variant it refers to; anything else a type mismatch.
TEST(EarlyBound, AnIndexIsAPositionOrAKeyByItsType) {
  Com<_Files> files = FilesOf(NewSearch().get());
  Bstr first = NewText(L"first"), second = NewText(L"second"), digits = NewText(L"2");
  BSTR key = SysAllocString(L"Key");
  Com<_File> one, two;
  ASSERT_EQ(files->Add(first.get(), nullptr, one.put()), S_OK);
  ASSERT_EQ(files->Add(second.get(), &key, two.put()), S_OK);
  SysFreeString(key);
  Bstr otherCase = NewText(L"KEY");
  // Builds a variant of a given type and lets `set` fill in the value. Texts and objects are
  // borrowed without a new reference, so these variants are never cleared.
  auto of = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = vt;
    set(v);
    return v;
  };
  // A variable of its own because the reference case below stores its address; it has to live as
  // long as the table.
  VARIANT textKey = Str(otherCase.get());
  constexpr HRESULT kOutOfRange = 0x800A0009, kNoSuchKey = 0x800A0005, kMismatch = 0x800A000D;
  struct Case {
    const char* name;
    VARIANT index;
    HRESULT status;
    _File* found;  // when it succeeds
  };
  // 1.6 tells rounding from cutting off: rounded it is position 2, cut off it would be 1. The text
  // "2" finds nothing even though position 2 exists, because a text is always a key.
  const Case cases[] = {
      {"a 4-byte integer", Int(2), S_OK, two.get()},
      {"a 2-byte integer", of(VT_I2, [](VARIANT& v) { V_I2(&v) = 1; }), S_OK, one.get()},
      {"a double, rounded", of(VT_R8, [](VARIANT& v) { V_R8(&v) = 1.6; }), S_OK, two.get()},
      {"a date", of(VT_DATE, [](VARIANT& v) { V_DATE(&v) = 2; }), S_OK, two.get()},
      {"true, which is -1", of(VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_TRUE; }), kOutOfRange,
       nullptr},
      {"a key in another case", textKey, S_OK, two.get()},
      {"a text of digits", Str(digits.get()), kNoSuchKey, nullptr},
      {"a reference to a key",
       of(VT_VARIANT | VT_BYREF, [&](VARIANT& v) { V_VARIANTREF(&v) = &textKey; }), S_OK,
       two.get()},
      {"empty", of(VT_EMPTY, [](VARIANT&) {}), kMismatch, nullptr},
      {"null", of(VT_NULL, [](VARIANT&) {}), kMismatch, nullptr},
      {"an object", of(VT_DISPATCH, [&](VARIANT& v) { V_DISPATCH(&v) = one.get(); }), kMismatch,
       nullptr},
      {"a missing argument", of(VT_ERROR, [](VARIANT& v) { V_ERROR(&v) = DISP_E_PARAMNOTFOUND; }),
       kMismatch, nullptr},
  };
  for (const Case& c : cases) {
    Com<_File> file;
    EXPECT_EQ(files->get_Item(c.index, file.put()), c.status) << c.name;
    // For the failing cases `found` is null, so this also checks that no object comes back with an
    // error.
    EXPECT_EQ(file.get(), c.found) << c.name;
  }
  LONG count = 0;
  EXPECT_EQ(files->get_Count(&count), S_OK);
  // Looking up a missing position or key does not create an element.
  EXPECT_EQ(count, 2);
}

// Left-out required arguments get the same answer from every member; the default member and the
// enumerator answer to the method flag alone, as script engines ask for them.
TEST(LateBound, OneAnswerForAMissingArgumentAndCollectionsAsMethods) {
  Com<IDispatch> search;
  ASSERT_EQ(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             search.put_void()),
            S_OK);
  VARIANT files;
  ASSERT_EQ(Call(search.get(), 0x68030000, DISPATCH_PROPERTYGET, {}, &files), S_OK);
  IDispatch* collection = V_DISPATCH(&files);
  // Add, SearchFiles and Remove in turn, each called with no arguments at all.
  EXPECT_EQ(Call(collection, 0x60030001, DISPATCH_METHOD, {}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(search.get(), 0x60030001, DISPATCH_METHOD, {}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(collection, 0x60030002, DISPATCH_METHOD, {}, nullptr), DISP_E_BADPARAMCOUNT);

  Bstr name = NewText(L"only");
  VARIANT result;
  ASSERT_EQ(Call(collection, 0x60030001, DISPATCH_METHOD, {Str(name.get())}, &result), S_OK);
  VariantClear(&result);
  // The flag is DISPATCH_METHOD alone, without the property-get flag that would normally go with
  // Item.
  ASSERT_EQ(Call(collection, DISPID_VALUE, DISPATCH_METHOD, {Int(1)}, &result), S_OK);
  EXPECT_EQ(V_VT(&result), VT_DISPATCH);
  VariantClear(&result);
  ASSERT_EQ(Call(collection, DISPID_NEWENUM, DISPATCH_METHOD, {}, &result), S_OK);
  Com<IEnumVARIANT> walk;
  // An enumerator comes back as a plain IUnknown, not as IDispatch, so the caller has to query it
  // for IEnumVARIANT before use.
  ASSERT_EQ(V_VT(&result), VT_UNKNOWN);
  EXPECT_EQ(V_UNKNOWN(&result)->QueryInterface(IID_IEnumVARIANT, walk.put_void()), S_OK);
  VariantClear(&result);
  VariantClear(&files);
}

}  // namespace
}  // namespace vantor::wintest
