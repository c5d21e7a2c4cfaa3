// The type library, read back through the platform's type-library interfaces.
#include <cstring>
#include <utility>
#include <vector>

#include "com_test_support.h"

namespace vantor::wintest {
namespace {

// One expected function of an interface, compared by position with what the type library holds.
// paramFlags and paramTypes need one entry for each parameter, the returned value included,
// because CheckMembers reads both with the same index.
struct ExpectedMember {
  const wchar_t* name;
  MEMBERID id;
  INVOKEKIND kind;
  // The help context number, which a property's get and put share, since documentation is looked
  // up by member id.
  DWORD help;
  const wchar_t* helpString;  // null: none
  // Names as GetNames lists them after the member's own name. The returned value has none, so this
  // list can be shorter than paramFlags: Item has one name but two flags.
  std::vector<std::wstring> paramNames;
  std::vector<USHORT> paramFlags;
  std::vector<VARTYPE> paramTypes;  // outermost type of each parameter
};

// REGKIND_NONE reads the library without registering it, so these tests leave the registry alone.
// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value;
// a failed load therefore shows up in the caller as a null pointer.
Com<ITypeLib> LoadFromDll() {
  Com<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, lib.put()), S_OK);
  return lib;
}

// Keeps the library's index order, so comparing two results also compares the order of the types.
std::vector<std::wstring> TypeNames(ITypeLib* lib) {
  std::vector<std::wstring> names;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    Bstr name;
    lib->GetDocumentation(i, name.put(), nullptr, nullptr, nullptr);
    names.push_back(TextOf(name));
  }
  return names;
}

// The interface-table side of a dual interface.
Com<ITypeInfo> VtableSide(ITypeLib* lib, REFGUID iid) {
  Com<ITypeInfo> info, vtable;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(iid, info.put()), S_OK);
  HREFTYPE ref = 0;
  // For a dual interface, index -1 asks for the other half of the pair: from the dispatch
  // description it leads to the interface-table one. The parameter is unsigned, hence the cast.
  if (info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref) == S_OK) {
    EXPECT_EQ(info->GetRefTypeInfo(ref, vtable.put()), S_OK);
    return vtable;
  }
  // Without such a partner, the description found by its identity is returned as it is.
  // CheckMembers still notices a wrong kind, since it expects TKIND_INTERFACE.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(iid, vtable.put()), S_OK);
  return vtable;
}

// Walks the functions in table order and compares each with the entry at the same index, so
// `expected` must list them in the order of the interface. A failed ASSERT leaves this function
// only; the calling test goes on after it.
void CheckMembers(ITypeLib* lib, REFGUID iid, const std::vector<ExpectedMember>& expected) {
  Com<ITypeInfo> info = VtableSide(lib, iid);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->cFuncs, expected.size());
  // Copied out because attr may not be read once it has been released.
  const WORD flags = attr->wTypeFlags;
  info->ReleaseTypeAttr(attr);
  // Testing one bit at a time lets a failure name the flag that is missing. Further flags are not
  // rejected.
  for (WORD bit : {TYPEFLAG_FHIDDEN, TYPEFLAG_FDUAL, TYPEFLAG_FNONEXTENSIBLE,
                   TYPEFLAG_FOLEAUTOMATION, TYPEFLAG_FDISPATCHABLE})
    EXPECT_TRUE(flags & bit) << "type flag " << bit;

  for (UINT i = 0; i < expected.size(); ++i) {
    const ExpectedMember& e = expected[i];
    FUNCDESC* func = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
    SCOPED_TRACE(Narrow(e.name) + " #" + std::to_string(i));
    EXPECT_EQ(func->memid, e.id);
    EXPECT_EQ(func->invkind, e.kind);
    EXPECT_EQ(func->callconv, CC_STDCALL);
    // On the interface-table side a function returns an HRESULT, and its real result is a last
    // parameter marked out and retval. That is why the expected tables carry an entry for it.
    EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_HRESULT);
    // Must stop here on a mismatch, as the loop below uses cParams as its bound while indexing the
    // expected vectors.
    ASSERT_EQ(static_cast<std::size_t>(func->cParams), e.paramFlags.size());
    for (SHORT p = 0; p < func->cParams; ++p) {
      // The mask keeps the six flags from PARAMFLAG_FIN (0x01) to PARAMFLAG_FHASDEFAULT (0x20) and
      // drops higher ones such as the custom-data mark. The Recursive parameter of SearchFiles
      // gives 0x01 | 0x10 | 0x20 = 0x31.
      EXPECT_EQ(func->lprgelemdescParam[p].paramdesc.wParamFlags & 0x3F, e.paramFlags[p])
          << "param " << p;
      EXPECT_EQ(func->lprgelemdescParam[p].tdesc.vt, e.paramTypes[p]) << "param " << p;
    }
    // The wstring makes this a comparison of text; two plain pointers would be compared by
    // address.
    if (e.name == std::wstring(L"SearchFiles")) {
      const PARAMDESC& recursive = func->lprgelemdescParam[2].paramdesc;
      // pparamdescex is meaningful only when this flag is set, so the test must stop before
      // reading it. Index 2 exists because the parameter count was checked above.
      ASSERT_TRUE(recursive.wParamFlags & PARAMFLAG_FHASDEFAULT);
      EXPECT_EQ(V_VT(&recursive.pparamdescex->varDefaultValue), VT_BOOL);
      EXPECT_EQ(V_BOOL(&recursive.pparamdescex->varDefaultValue), VARIANT_FALSE);
    }
    if (e.id == DISPID_NEWENUM) {
      EXPECT_TRUE(func->wFuncFlags & FUNCFLAG_FHIDDEN);
    }
    // The id and kind are needed for the name and help checks below, after the description has
    // been given back.
    const MEMBERID id = func->memid;
    const INVOKEKIND kind = func->invkind;
    info->ReleaseFuncDesc(func);

    // Room for the member's name and seven parameters; the longest list expected here is
    // SearchFiles with four names in all. The caller owns the returned strings, so each one is
    // freed as soon as it is copied.
    BSTR names[8] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(id, names, 8, &count), S_OK);
    std::vector<std::wstring> got;
    for (UINT n = 0; n < count; ++n) {
      got.emplace_back(names[n], SysStringLen(names[n]));
      SysFreeString(names[n]);
    }
    std::vector<std::wstring> want{e.name};
    // A put's value keeps no name; GetNames of a property gives the get's view.
    if (kind != INVOKE_PROPERTYPUT)
      want.insert(want.end(), e.paramNames.begin(), e.paramNames.end());
    // For a put this is the only name check. at() throws if no name came back, where plain
    // indexing would read past the end.
    EXPECT_EQ(got.at(0), want.at(0));
    if (kind != INVOKE_PROPERTYPUT) {
      EXPECT_EQ(got, want);
    }

    Bstr doc;
    DWORD help = 0;
    ASSERT_EQ(info->GetDocumentation(id, nullptr, doc.put(), &help, nullptr), S_OK);
    EXPECT_EQ(help, e.help);
    // A null helpString is turned into empty text, so a member without help text must read back as
    // empty.
    EXPECT_EQ(TextOf(doc), e.helpString ? e.helpString : L"");
  }
}

TEST(TypeLibrary, LibraryAttributes) {
  Com<ITypeLib> lib = LoadFromDll();
  ASSERT_TRUE(lib);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_Vantor));
  EXPECT_EQ(attr->wMajorVerNum, 5);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0x409u);
  // The expected system follows the pointer size of this test build: 8 bytes means SYS_WIN64,
  // otherwise SYS_WIN32. The test and the library must therefore be built for the same width.
  EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  // Not restricted, hidden or a control library (the reader may add its disk-image mark).
  EXPECT_EQ(attr->wLibFlags & (LIBFLAG_FRESTRICTED | LIBFLAG_FCONTROL | LIBFLAG_FHIDDEN), 0);
  lib->ReleaseTLibAttr(attr);
  Bstr name, doc, helpFile;
  // Index -1 asks for the documentation of the library itself, not of one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, helpFile.put()), S_OK);
  EXPECT_EQ(TextOf(name), L"Vantor");
  EXPECT_EQ(TextOf(doc), L"");
  const std::wstring help = TextOf(helpFile);
  // Only the last ten characters, the length of "Vantor.chm", are compared, so a folder in front
  // of the file name does not matter.
  EXPECT_EQ(help.substr(help.size() - 10), L"Vantor.chm");

  // The library's help context, read from the file itself (this reader gives 0 for it).
  HMODULE module = LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
  ASSERT_TRUE(resource);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  // The DWORD read next lies at offset 44 and ends at 44 + 4 = 48, so a shorter resource must stop
  // the test first.
  ASSERT_GE(SizeofResource(module, resource), 48u);
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(bytes + 44), 2044u);

  // The interface-identity resources: a length of 16 and the identity.
  struct Identity {
    const wchar_t* type;
    const IID* iid;
  };
  for (const Identity& id :
       {Identity{L"_IID_SEARCH", &IID__Search}, Identity{L"_IID_FILES", &IID__Files},
        Identity{L"_IID_FILE", &IID__File}}) {
    HRSRC found = FindResourceExW(module, id.type, MAKEINTRESOURCEW(1), 0);
    ASSERT_TRUE(found) << Narrow(id.type);
    // Four bytes of length and sixteen of identity make 20. Checking this first keeps both reads
    // below inside the resource.
    ASSERT_EQ(SizeofResource(module, found), 20u);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(data), 16u);
    EXPECT_EQ(std::memcmp(data + 4, id.iid, 16), 0);
  }
  // Has to come last, because the resource pointers used above point into the mapped file.
  FreeLibrary(module);
}

// Checks the types by index, so the list of names and the `types` table below must stay in the
// same order.
TEST(TypeLibrary, SevenDescriptionsInOrder) {
  Com<ITypeLib> lib = LoadFromDll();
  ASSERT_TRUE(lib);
  EXPECT_EQ(TypeNames(lib.get()),
            (std::vector<std::wstring>{L"_Search", L"Search", L"_Files", L"Files", L"_File",
                                       L"File", L"edwFileAttributes"}));
  struct Expected {
    // Null skips the identity check. This is used for the enumeration, which AttributeConstants
    // looks up by its identity instead.
    const GUID* guid;
    TYPEKIND kind;
    DWORD help;
    bool creatable;
  };
  // A dual interface taken by index shows its dispatch side, so TKIND_DISPATCH is right here
  // although CheckMembers sees TKIND_INTERFACE for the same identity. Of the three classes, only
  // Search may be created by a client.
  const Expected types[] = {
      {&IID__Search, TKIND_DISPATCH, 2026, false}, {&CLSID_Search, TKIND_COCLASS, 2026, true},
      {&IID__Files, TKIND_DISPATCH, 2029, false},  {&CLSID_Files, TKIND_COCLASS, 2029, false},
      {&IID__File, TKIND_DISPATCH, 2035, false},   {&CLSID_File, TKIND_COCLASS, 2035, false},
      {nullptr, TKIND_ENUM, 2026, false},
  };
  for (UINT i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    Com<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    if (types[i].guid) {
      EXPECT_TRUE(IsEqualGUID(attr->guid, *types[i].guid));
    }
    EXPECT_EQ(attr->typekind, types[i].kind);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0, types[i].creatable);
    if (attr->typekind == TKIND_COCLASS) {
      // Each class offers exactly one interface, marked as its default.
      EXPECT_EQ(attr->cImplTypes, 1);
      INT implFlags = 0;
      EXPECT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
      EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
      EXPECT_FALSE(attr->wTypeFlags & TYPEFLAG_FAPPOBJECT);
    }
    info->ReleaseTypeAttr(attr);
    Bstr doc;
    DWORD help = 0;
    // MEMBERID_NIL asks for the documentation of the type itself and not of a member.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, doc.put(), &help, nullptr), S_OK);
    EXPECT_EQ(help, types[i].help);
    EXPECT_EQ(TextOf(doc), L"");
  }
}

TEST(TypeLibrary, SearchMembers) {
  Com<ITypeLib> lib = LoadFromDll();
  // `ret` marks the result a function hands back through its last parameter. The caller passes an
  // address for it, so its type in the tables is VT_PTR whatever the result is.
  const USHORT in = PARAMFLAG_FIN, ret = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  CheckMembers(lib.get(), IID__Search,
               {{L"Files",
                 0x68030000,
                 INVOKE_PROPERTYGET,
                 2027,
                 L"Collection holding file search results.",
                 {},
                 {ret},
                 {VT_PTR}},
                {L"SearchFiles",
                 0x60030001,
                 INVOKE_FUNC,
                 2028,
                 L"Call this function to search for file name.",
                 {L"FilePath", L"FileName", L"Recursive"},
                 {in, in, static_cast<USHORT>(in | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)},
                 {VT_BSTR, VT_BSTR, VT_BOOL}}});
}

TEST(TypeLibrary, FilesMembers) {
  Com<ITypeLib> lib = LoadFromDll();
  const USHORT in = PARAMFLAG_FIN, ret = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  // The entries follow the interface's order, not that of the ids. Add has two names but three
  // parameters, the third being the returned object. Item has the id DISPID_VALUE, which makes it
  // the default member, and for NewEnum CheckMembers also requires the hidden flag.
  CheckMembers(
      lib.get(), IID__Files,
      {{L"Add",
        0x60030001,
        INVOKE_FUNC,
        2030,
        nullptr,
        {L"FileNameFull", L"sKey"},
        {in, static_cast<USHORT>(in | PARAMFLAG_FOUT | PARAMFLAG_FOPT), ret},
        {VT_BSTR, VT_PTR, VT_PTR}},
       {L"Item",
        DISPID_VALUE,
        INVOKE_PROPERTYGET,
        2031,
        nullptr,
        {L"vntIndexKey"},
        {in, ret},
        {VT_VARIANT, VT_PTR}},
       {L"Count", 0x68030000, INVOKE_PROPERTYGET, 2032, nullptr, {}, {ret}, {VT_PTR}},
       {L"Remove", 0x60030002, INVOKE_FUNC, 2033, nullptr, {L"vntIndexKey"}, {in}, {VT_VARIANT}},
       {L"NewEnum", DISPID_NEWENUM, INVOKE_PROPERTYGET, 2034, nullptr, {}, {ret}, {VT_PTR}}});
}

TEST(TypeLibrary, FileMembers) {
  Com<ITypeLib> lib = LoadFromDll();
  const USHORT in = PARAMFLAG_FIN, ret = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  struct Property {
    const wchar_t* name;
    MEMBERID id;
    // The type of the property's value. A put takes it directly, while a get returns it through a
    // pointer and so shows VT_PTR.
    VARTYPE vt;
    DWORD help;
    const wchar_t* helpString;
  };
  // In interface order, which here runs from the highest id down to the lowest. The two blanks at
  // the end of the help strings belong to the text and are compared too.
  const Property properties[] = {
      {L"FileNameFull", 0x68030007, VT_BSTR, 2036, nullptr},
      {L"FileAttributes", 0x68030006, VT_I4, 2037,
       L"Specifies the file attributes of the file found.  "},
      {L"FilePath", 0x68030005, VT_BSTR, 2038, nullptr},
      {L"Accessed", 0x68030004, VT_DATE, 2039,
       L"Specifies the time that the file was last accessed.  "},
      {L"Modified", 0x68030003, VT_DATE, 2040,
       L"Specifies the time that the file was last written to.  "},
      {L"Created", 0x68030002, VT_DATE, 2041, L"Specifies the time the file was created.  "},
      {L"FileSize", 0x68030001, VT_R8, 2042, L"Specifies the file size, in bytes.  "},
      {L"FileName", 0x68030000, VT_BSTR, 2043, L"A string that is the name of the file.  "},
  };
  std::vector<ExpectedMember> members;
  // Each property becomes two neighbouring functions, the get before the put, with one id and one
  // help text. FileSize, at index 6, is expected as functions 12 and 13.
  for (const Property& p : properties) {
    members.push_back(
        {p.name, p.id, INVOKE_PROPERTYGET, p.help, p.helpString, {}, {ret}, {VT_PTR}});
    members.push_back({p.name, p.id, INVOKE_PROPERTYPUT, p.help, p.helpString, {}, {in}, {p.vt}});
  }
  CheckMembers(lib.get(), IID__File, members);
}

TEST(TypeLibrary, NameLookupGivesTheDispatchNumbers) {
  Com<ITypeLib> lib = LoadFromDll();
  struct Case {
    const IID* iid;
    const wchar_t* name;
    MEMBERID id;
  };
  for (const Case& c :
       {Case{&IID__File, L"FileName", 0x68030000}, Case{&IID__File, L"FileNameFull", 0x68030007},
        Case{&IID__Search, L"Files", 0x68030000}, Case{&IID__Search, L"SearchFiles", 0x60030001},
        Case{&IID__Files, L"Item", 0}, Case{&IID__Files, L"Count", 0x68030000}}) {
    Com<ITypeInfo> info;
    // The lookup runs on the description the identity leads to, without the step to the
    // interface-table side that CheckMembers takes.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(*c.iid, info.put()), S_OK);
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // Zero is also the number expected for Item, so the check of the call's result is needed
    // beside the one on the id.
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK) << Narrow(c.name);
    EXPECT_EQ(id, c.id) << Narrow(c.name);
  }
}

TEST(TypeLibrary, AttributeConstants) {
  Com<ITypeLib> lib = LoadFromDll();
  Com<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(
                {0x2822031B, 0x6D28, 0x4464, {0xA1, 0x51, 0x70, 0x3F, 0xB7, 0x18, 0x39, 0xBC}},
                info.put()),
            S_OK);
  // Sorted by name, not by value. The position matters, since it gives the expected member id:
  // FILE_ATTRIBUTE_READONLY at index 5 must have 0x40000005.
  const std::pair<const wchar_t*, LONG> constants[] = {
      {L"FILE_ATTRIBUTE_ARCHIVE", 0x20},   {L"FILE_ATTRIBUTE_COMPRESSED", 0x800},
      {L"FILE_ATTRIBUTE_DIRECTORY", 0x10}, {L"FILE_ATTRIBUTE_HIDDEN", 0x2},
      {L"FILE_ATTRIBUTE_NORMAL", 0x80},    {L"FILE_ATTRIBUTE_READONLY", 0x1},
      {L"FILE_ATTRIBUTE_SYSTEM", 0x4},     {L"FILE_ATTRIBUTE_TEMPORARY", 0x100},
  };
  for (UINT i = 0; i < 8; ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->memid, static_cast<MEMBERID>(0x40000000 + i));
    EXPECT_EQ(var->varkind, VAR_CONST);
    EXPECT_EQ(V_I4(var->lpvarValue), constants[i].second);
    const MEMBERID id = var->memid;
    info->ReleaseVarDesc(var);
    Bstr name, doc;
    // Starts at a value that is not expected, so that the 0 checked below must have come from the
    // call.
    DWORD help = 99;
    ASSERT_EQ(info->GetDocumentation(id, name.put(), doc.put(), &help, nullptr), S_OK);
    EXPECT_EQ(TextOf(name), constants[i].first);
    // The description of each constant repeats its name.
    EXPECT_EQ(TextOf(doc), constants[i].first);
    EXPECT_EQ(help, 0u);
  }
}

// Needs the registration that the registration test leaves behind.
TEST(TypeLibrary, TheRegisteredLibraryIsTheEmbeddedOne) {
  Com<ITypeLib> registered;
  // Finds the library through the registry by the same identity, version 5.0 and language that
  // LibraryAttributes expects of the embedded one.
  ASSERT_EQ(LoadRegTypeLib(LIBID_Vantor, 5, 0, 0x409, registered.put()), S_OK);
  Com<ITypeLib> embedded = LoadFromDll();
  EXPECT_EQ(TypeNames(registered.get()), TypeNames(embedded.get()));
  for (const IID* iid : {&IID__Search, &IID__Files, &IID__File}) {
    Com<ITypeInfo> a = VtableSide(registered.get(), *iid), b = VtableSide(embedded.get(), *iid);
    TYPEATTR *x = nullptr, *y = nullptr;
    a->GetTypeAttr(&x);
    b->GetTypeAttr(&y);
    // Compares the number of functions and the type flags only; the members are checked in full on
    // the embedded library by the tests above.
    EXPECT_EQ(x->cFuncs, y->cFuncs);
    EXPECT_EQ(x->wTypeFlags, y->wTypeFlags);
    a->ReleaseTypeAttr(x);
    b->ReleaseTypeAttr(y);
  }
}

// One node of a version resource: a key, its value and the nodes inside it, in file order.
struct VersionNode {
  std::wstring key;
  std::vector<BYTE> value;  // as stored: bytes, or UTF-16 text with its NUL
  // A vector may name its element type before that type is complete, which lets a node hold nodes
  // of its own kind.
  std::vector<VersionNode> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays. Offsets count from the start of
// the whole block, also for nested nodes.
std::size_t Aligned(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Reads the node at `offset` of `block` (wLength, wValueLength, wType, key, value, children).
VersionNode ReadVersionNode(const BYTE* block, std::size_t offset) {
  auto word = [&](std::size_t at) { return *reinterpret_cast<const WORD*>(block + at); };
  // wLength covers the whole node with its children, so it also marks where the list of children
  // stops.
  const std::size_t end = offset + word(offset);
  const WORD valueLength = word(offset + 2);
  const bool text = word(offset + 4) == 1;
  VersionNode node;
  std::size_t at = offset + 6;
  for (; word(at) != 0; at += 2) node.key.push_back(static_cast<wchar_t>(word(at)));
  // `at` stands on the key's closing NUL here. For the root, the 15 characters of VS_VERSION_INFO
  // end at 6 + 30 = 36; past the NUL that is 38, and the value starts at 40.
  at = Aligned(at + 2);
  // The length counts UTF-16 units for text but bytes for binary data: "Vantor" with its NUL is
  // stored as 7 and takes 14 bytes.
  const std::size_t valueBytes = text ? valueLength * 2u : valueLength;
  node.value.assign(block + at, block + at + valueBytes);
  // A child's length leaves out the padding after it, so each step rounds up to reach the next
  // child.
  for (at = Aligned(at + valueBytes); at < end; at = Aligned(at + word(at)))
    node.children.push_back(ReadVersionNode(block, at));
  return node;
}

// Two bytes make one character on Windows. The closing NULs are dropped so that the result
// compares equal to a plain literal.
std::wstring TextValue(const VersionNode& node) {
  std::wstring text(reinterpret_cast<const wchar_t*>(node.value.data()), node.value.size() / 2);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// The version block, read from the file as it stands: the numbers, the six strings in their
// order, and the one translation.
TEST(Library, VersionBlock) {
  HMODULE module = LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  // Resource type 16 is RT_VERSION. Naming the language makes the search ask for that one instead
  // of leaving the choice to the platform.
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), 0x409);
  ASSERT_TRUE(found) << "no version resource 1 in language 0x409";
  const auto* block = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  const VersionNode root = ReadVersionNode(block, 0);
  // Can be released this early because the nodes hold copies of the keys and values.
  FreeLibrary(module);

  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  // The copy below reads a full VS_FIXEDFILEINFO, so a value of another size must stop the test.
  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value.data(), sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // Each half packs two numbers of 16 bits, the higher one first. 0x00010000 and 0x00000009
  // together read 1.0.0.9.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00000009u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00000009u);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed.dwFileSubtype, 0u);
  EXPECT_EQ(fixed.dwFileDateMS, 0u);
  EXPECT_EQ(fixed.dwFileDateLS, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, L"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  // Language 0409 and code page 04B0 as hexadecimal text, the same pair that the translation at
  // the end stores as numbers.
  EXPECT_EQ(strings.children[0].key, L"040904B0");
  // A vector of pairs keeps the file's order and any repeated key, which a map would lose.
  std::vector<std::pair<std::wstring, std::wstring>> values;
  for (const VersionNode& value : strings.children[0].children)
    values.emplace_back(value.key, TextValue(value));
  EXPECT_EQ(values, (std::vector<std::pair<std::wstring, std::wstring>>{
                        {L"ProductName", L"Vantor"},
                        {L"FileVersion", L"1.00.0009"},
                        {L"ProductVersion", L"1.00.0009"},
                        {L"InternalName", L"Vantor"},
                        {L"OriginalFilename", L"Vantor.dll"},
                        {L"OLESelfRegister", L""}}));

  const VersionNode& variables = root.children[1];
  EXPECT_EQ(variables.key, L"VarFileInfo");
  ASSERT_EQ(variables.children.size(), 1u);
  EXPECT_EQ(variables.children[0].key, L"Translation");
  // Two little-endian words, 0x0409 and 0x04B0.
  EXPECT_EQ(variables.children[0].value, (std::vector<BYTE>{0x09, 0x04, 0xB0, 0x04}));
}

}  // namespace
}  // namespace vantor::wintest
