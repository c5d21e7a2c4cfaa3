// Build-time program: writes the type library of Vantor.dll with the platform's type-library
// writer (which, unlike the IDL compiler, keeps the type order, the help strings of the enum's
// constants and every flag as given), and the three interface-identity resources.
//
// Usage: typelib_writer OUTPUT.tlb IID_SEARCH.bin IID_FILES.bin IID_FILE.bin
#include <windows.h>
// (first: the headers below need it)

#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const GUID kLibId = {0x626DB773, 0xBAA0, 0x4AFD, {0xB1, 0x02, 0xAF, 0x5C, 0x1B, 0x7C, 0xE8, 0x97}};
const GUID kIidSearch = {
    0x41FCF3C2, 0x1259, 0x41EA, {0xBF, 0x3E, 0x10, 0x5D, 0xB8, 0x53, 0x83, 0x66}};
const GUID kClsidSearch = {
    0xFEEC5E15, 0x8B2D, 0x4E41, {0xA1, 0x6C, 0x89, 0xA5, 0x06, 0x9A, 0x17, 0xB1}};
const GUID kIidFiles = {
    0x5C1B70B1, 0x8255, 0x48C4, {0x9F, 0xD4, 0x54, 0xA2, 0xEC, 0x43, 0xEC, 0xC2}};
const GUID kClsidFiles = {
    0x7E61FF7C, 0xDE54, 0x455C, {0x92, 0x2D, 0x03, 0xE6, 0x88, 0xCB, 0x0B, 0xF0}};
const GUID kIidFile = {
    0x7305CAAC, 0x4370, 0x4798, {0xAE, 0xF0, 0x65, 0x94, 0x33, 0xE0, 0x18, 0xB5}};
const GUID kClsidFile = {
    0x82F73015, 0xC5EF, 0x445B, {0x8B, 0x3B, 0x96, 0x9A, 0x20, 0x4D, 0x2E, 0x87}};
const GUID kEnumId = {0x2822031B, 0x6D28, 0x4464, {0xA1, 0x51, 0x70, 0x3F, 0xB7, 0x18, 0x39, 0xBC}};

#define CHECK(call)                                                                 \
  do {                                                                              \
    HRESULT hr_ = (call);                                                           \
    if (FAILED(hr_)) {                                                              \
      std::fprintf(stderr, "typelib_writer: %s failed: 0x%08lx (line %d)\n", #call, \
                   static_cast<unsigned long>(hr_), __LINE__);                      \
      std::exit(1);                                                                 \
    }                                                                               \
  } while (0)

// A parameter or result type: a base type behind `pointers` levels of pointer, or a reference
// to one of the library's own types.
struct Type {
  VARTYPE vt;
  int pointers = 0;
  HREFTYPE ref = 0;
};

struct Param {
  const wchar_t* name;  // null: unnamed (results and put values)
  Type type;
  USHORT flags;
  bool defaultFalse = false;
};

struct Member {
  const wchar_t* name;
  MEMBERID id;
  INVOKEKIND kind;
  std::vector<Param> params;
  DWORD helpContext;
  const wchar_t* helpString = nullptr;
  WORD funcFlags = 0;
};

// Keeps the type descriptions alive until AddFuncDesc has copied them.
struct TypeStore {
  std::vector<TYPEDESC*> descs;
  std::vector<PARAMDESCEX*> defaults;
  ~TypeStore() {
    for (auto* d : descs) delete d;
    for (auto* d : defaults) delete d;
  }
  TYPEDESC Make(const Type& type) {
    TYPEDESC base{};
    base.vt = type.vt;
    if (type.vt == VT_USERDEFINED) base.hreftype = type.ref;
    for (int i = 0; i < type.pointers; ++i) {
      auto* inner = new TYPEDESC(base);
      descs.push_back(inner);
      base = TYPEDESC{};
      base.vt = VT_PTR;
      base.lptdesc = inner;
    }
    return base;
  }
};

void AddMembers(ICreateTypeInfo* info, const std::vector<Member>& members) {
  for (UINT index = 0; index < members.size(); ++index) {
    const Member& m = members[index];
    TypeStore store;
    std::vector<ELEMDESC> params(m.params.size());
    std::vector<LPOLESTR> names{const_cast<LPOLESTR>(m.name)};
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      params[i].tdesc = store.Make(p.type);
      params[i].paramdesc.wParamFlags = p.flags;
      if (p.defaultFalse) {
        auto* ex = new PARAMDESCEX{};
        store.defaults.push_back(ex);
        ex->cBytes = sizeof(PARAMDESCEX);
        V_VT(&ex->varDefaultValue) = VT_BOOL;
        V_BOOL(&ex->varDefaultValue) = VARIANT_FALSE;
        params[i].paramdesc.pparamdescex = ex;
        params[i].paramdesc.wParamFlags |= PARAMFLAG_FHASDEFAULT;
      }
      if (p.name) names.push_back(const_cast<LPOLESTR>(p.name));
    }
    FUNCDESC desc{};
    desc.memid = m.id;
    desc.funckind = FUNC_PUREVIRTUAL;
    desc.invkind = m.kind;
    desc.callconv = CC_STDCALL;
    desc.cParams = static_cast<SHORT>(params.size());
    desc.lprgelemdescParam = params.empty() ? nullptr : params.data();
    desc.elemdescFunc.tdesc.vt = VT_HRESULT;
    desc.wFuncFlags = m.funcFlags;
    CHECK(info->AddFuncDesc(index, &desc));
    CHECK(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())));
    CHECK(info->SetFuncHelpContext(index, m.helpContext));
    if (m.helpString) CHECK(info->SetFuncDocString(index, const_cast<LPOLESTR>(m.helpString)));
  }
}

HREFTYPE RefTo(ICreateTypeInfo* from, ICreateTypeInfo* to) {
  ITypeInfo* target = nullptr;
  CHECK(to->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&target)));
  HREFTYPE ref = 0;
  CHECK(from->AddRefTypeInfo(target, &ref));
  target->Release();
  return ref;
}

void MakeDualInterface(ICreateTypeInfo* info, ITypeInfo* dispatch, const GUID& iid, DWORD help) {
  HREFTYPE base = 0;
  CHECK(info->AddRefTypeInfo(dispatch, &base));
  CHECK(info->AddImplType(0, base));
  CHECK(info->SetGuid(iid));
  CHECK(info->SetVersion(1, 0));
  CHECK(info->SetHelpContext(help));
  CHECK(info->SetTypeFlags(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                           TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE));
}

void MakeClass(ICreateTypeInfo* info, ICreateTypeInfo* iface, const GUID& clsid, DWORD help,
               bool creatable) {
  CHECK(info->SetGuid(clsid));
  CHECK(info->SetVersion(1, 0));
  CHECK(info->SetHelpContext(help));
  CHECK(info->AddImplType(0, RefTo(info, iface)));
  CHECK(info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT));
  CHECK(info->SetTypeFlags(creatable ? TYPEFLAG_FCANCREATE : 0));
}

bool WriteIidResource(const char* path, const GUID& iid) {
  unsigned char bytes[20];
  const DWORD length = 16;
  std::memcpy(bytes, &length, 4);
  std::memcpy(bytes + 4, &iid, 16);  // the in-memory layout: first three fields little-endian
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool ok = std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: typelib_writer OUTPUT.tlb IID_SEARCH.bin IID_FILES.bin IID_FILE.bin\n");
    return 2;
  }
  CHECK(CoInitialize(nullptr));
  wchar_t output[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, output, MAX_PATH);
  DeleteFileW(output);

  ICreateTypeLib2* lib = nullptr;
  // A library for the system kind of the build: the 64-bit DLL's is registered under win64.
  CHECK(CreateTypeLib2(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, output, &lib));
  CHECK(lib->SetName(const_cast<LPOLESTR>(L"Vantor")));
  CHECK(lib->SetGuid(kLibId));
  CHECK(lib->SetVersion(5, 0));
  CHECK(lib->SetLcid(0x409));
  CHECK(lib->SetHelpFileName(const_cast<LPOLESTR>(L"Vantor.chm")));
  CHECK(lib->SetHelpContext(2044));
  CHECK(lib->SetLibFlags(0));

  ITypeLib* stdole = nullptr;
  CHECK(LoadRegTypeLib(IID_StdOle, 2, 0, 0, &stdole));
  ITypeInfo* dispatch = nullptr;
  CHECK(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch));

  // The seven descriptions in their order; filled once all exist, since _Search refers to _Files.
  ICreateTypeInfo *iSearch, *cSearch, *iFiles, *cFiles, *iFile, *cFile, *attributes;
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"_Search"), TKIND_INTERFACE, &iSearch));
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"Search"), TKIND_COCLASS, &cSearch));
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"_Files"), TKIND_INTERFACE, &iFiles));
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"Files"), TKIND_COCLASS, &cFiles));
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"_File"), TKIND_INTERFACE, &iFile));
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"File"), TKIND_COCLASS, &cFile));
  CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"edwFileAttributes"), TKIND_ENUM, &attributes));

  MakeDualInterface(iSearch, dispatch, kIidSearch, 2026);
  MakeDualInterface(iFiles, dispatch, kIidFiles, 2029);
  MakeDualInterface(iFile, dispatch, kIidFile, 2035);

  const USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  const Type filesRef{VT_USERDEFINED, 2, RefTo(iSearch, iFiles)};
  AddMembers(iSearch, {{L"Files",
                        0x68030000,
                        INVOKE_PROPERTYGET,
                        {{nullptr, filesRef, out}},
                        2027,
                        L"Collection holding file search results."},
                       {L"SearchFiles",
                        0x60030001,
                        INVOKE_FUNC,
                        {{L"FilePath", {VT_BSTR}, in},
                         {L"FileName", {VT_BSTR}, in},
                         {L"Recursive", {VT_BOOL}, static_cast<USHORT>(in | PARAMFLAG_FOPT), true}},
                        2028,
                        L"Call this function to search for file name."}});

  const Type fileRef{VT_USERDEFINED, 2, RefTo(iFiles, iFile)};
  AddMembers(iFiles,
             {{L"Add",
               0x60030001,
               INVOKE_FUNC,
               {{L"FileNameFull", {VT_BSTR}, in},
                {L"sKey", {VT_BSTR, 1}, static_cast<USHORT>(in | PARAMFLAG_FOUT | PARAMFLAG_FOPT)},
                {nullptr, fileRef, out}},
               2030},
              {L"Item",
               DISPID_VALUE,
               INVOKE_PROPERTYGET,
               {{L"vntIndexKey", {VT_VARIANT}, in}, {nullptr, fileRef, out}},
               2031},
              {L"Count", 0x68030000, INVOKE_PROPERTYGET, {{nullptr, {VT_I4, 1}, out}}, 2032},
              {L"Remove", 0x60030002, INVOKE_FUNC, {{L"vntIndexKey", {VT_VARIANT}, in}}, 2033},
              {L"NewEnum",
               DISPID_NEWENUM,
               INVOKE_PROPERTYGET,
               {{nullptr, {VT_UNKNOWN, 1}, out}},
               2034,
               nullptr,
               FUNCFLAG_FHIDDEN}});

  struct Property {
    const wchar_t* name;
    MEMBERID id;
    VARTYPE vt;
    DWORD help;
    const wchar_t* helpString;
  };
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
  std::vector<Member> fileMembers;
  for (const Property& p : properties) {
    fileMembers.push_back(
        {p.name, p.id, INVOKE_PROPERTYGET, {{nullptr, {p.vt, 1}, out}}, p.help, p.helpString});
    fileMembers.push_back(
        {p.name, p.id, INVOKE_PROPERTYPUT, {{nullptr, {p.vt}, in}}, p.help, p.helpString});
  }
  AddMembers(iFile, fileMembers);

  MakeClass(cSearch, iSearch, kClsidSearch, 2026, true);
  MakeClass(cFiles, iFiles, kClsidFiles, 2029, false);
  MakeClass(cFile, iFile, kClsidFile, 2035, false);

  CHECK(attributes->SetGuid(kEnumId));
  CHECK(attributes->SetVersion(1, 0));
  CHECK(attributes->SetHelpContext(2026));
  struct Constant {
    const wchar_t* name;
    LONG value;
  };
  const Constant constants[] = {
      {L"FILE_ATTRIBUTE_ARCHIVE", 0x20},   {L"FILE_ATTRIBUTE_COMPRESSED", 0x800},
      {L"FILE_ATTRIBUTE_DIRECTORY", 0x10}, {L"FILE_ATTRIBUTE_HIDDEN", 0x2},
      {L"FILE_ATTRIBUTE_NORMAL", 0x80},    {L"FILE_ATTRIBUTE_READONLY", 0x1},
      {L"FILE_ATTRIBUTE_SYSTEM", 0x4},     {L"FILE_ATTRIBUTE_TEMPORARY", 0x100},
  };
  for (UINT i = 0; i < 8; ++i) {
    VARIANT value;
    V_VT(&value) = VT_I4;
    V_I4(&value) = constants[i].value;
    VARDESC desc{};
    desc.memid = 0x40000000 + i;
    desc.varkind = VAR_CONST;
    desc.lpvarValue = &value;
    desc.elemdescVar.tdesc.vt = VT_I4;
    CHECK(attributes->AddVarDesc(i, &desc));
    CHECK(attributes->SetVarName(i, const_cast<LPOLESTR>(constants[i].name)));
    CHECK(attributes->SetVarDocString(i, const_cast<LPOLESTR>(constants[i].name)));
    CHECK(attributes->SetVarHelpContext(i, 0));
  }

  for (ICreateTypeInfo* info : {iSearch, cSearch, iFiles, cFiles, iFile, cFile, attributes}) {
    CHECK(info->LayOut());
    info->Release();
  }
  CHECK(lib->SaveAllChanges());
  lib->Release();
  dispatch->Release();
  stdole->Release();
  CoUninitialize();

  if (!WriteIidResource(argv[2], kIidSearch) || !WriteIidResource(argv[3], kIidFiles) ||
      !WriteIidResource(argv[4], kIidFile)) {
    std::fprintf(stderr, "typelib_writer: cannot write the identity resources\n");
    return 1;
  }
  return 0;
}
