// Build-time program: writes the type library of Vantor.dll from the table in surface.h with the
// platform's type-library writer (which, unlike the IDL compiler, keeps the type order, the help
// strings of the enum's constants and every flag as given), the three interface-identity
// resources, and the assembly manifest that lets a host use the DLL with nothing registered.
//
// Usage: typelib_writer OUTPUT.tlb IID_SEARCH.bin IID_FILES.bin IID_FILE.bin Vantor.manifest
#include <windows.h>
// (first: the headers below need it)

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "component/owners.h"
#include "component/surface.h"

namespace {

using namespace vantor::surface;
using vantor::com::Com;

// Wrapped in do/while so that it stands as one statement, for instance as the body of an unbraced
// if or for. The call is evaluated once. Success codes other than S_OK pass, such as the S_FALSE
// of a repeated CoInitialize. A failure prints the call's text and ends the program with 1 through
// std::exit, which runs no destructors of local objects.
#define CHECK(call)                                                                 \
  do {                                                                              \
    HRESULT hr_ = (call);                                                           \
    if (FAILED(hr_)) {                                                              \
      std::fprintf(stderr, "typelib_writer: %s failed: 0x%08lx (line %d)\n", #call, \
                   static_cast<unsigned long>(hr_), __LINE__);                      \
      std::exit(1);                                                                 \
    }                                                                               \
  } while (0)

// Returns a handle that has meaning only inside `from`, so it can't be kept for use in another
// description. AddRefTypeInfo takes the reading interface, hence the query on `to` first.
HREFTYPE RefTo(ICreateTypeInfo* from, ICreateTypeInfo* to) {
  Com<ITypeInfo> target;
  CHECK(to->QueryInterface(IID_ITypeInfo, target.put_void()));
  HREFTYPE ref = 0;
  CHECK(from->AddRefTypeInfo(target.get(), &ref));
  return ref;
}

// The library's interfaces by name, for the references of parameters and results (held by the
// list of all descriptions).
using Interfaces = std::map<std::wstring, ICreateTypeInfo*>;

// Keeps the type descriptions alive until AddFuncDesc has copied them.
struct TypeStore {
  std::vector<TYPEDESC*> descs;
  std::vector<PARAMDESCEX*> defaults;
  ~TypeStore() {
    for (auto* d : descs) delete d;
    for (auto* d : defaults) delete d;
  }
  // Builds the type from the inside out. For {VT_USERDEFINED, 2, "_Files"} the reference is copied
  // to the heap, a VT_PTR to that copy is made and copied in turn, and a VT_PTR to the second copy
  // is returned. Only the outermost level is returned by value; the inner ones belong to this
  // store, so the result must not be used after the store is gone.
  TYPEDESC Make(ICreateTypeInfo* from, const Type& type, const Interfaces& interfaces) {
    TYPEDESC base{};
    base.vt = type.vt;
    // The name must already be in the map: at() throws for an unknown one.
    if (type.vt == VT_USERDEFINED) base.hreftype = RefTo(from, interfaces.at(type.ref));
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

// Adds the members in table order, the index being both the position in the interface and the key
// for the name and help calls that follow AddFuncDesc.
void AddMembers(ICreateTypeInfo* info, std::span<const Member> members,
                const Interfaces& interfaces) {
  for (UINT index = 0; index < members.size(); ++index) {
    const Member& m = members[index];
    TypeStore store;
    // Sized once, before the loop, because the function description below points straight into
    // this array.
    std::vector<ELEMDESC> params(m.params.size());
    // SetFuncAndParamNames expects the function's own name first, then the parameters' names in
    // order.
    std::vector<LPOLESTR> names{const_cast<LPOLESTR>(m.name)};
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      params[i].tdesc = store.Make(info, p.type, interfaces);
      params[i].paramdesc.wParamFlags = p.flags;
      if (p.defaultFalse) {
        auto* ex = new PARAMDESCEX{};
        store.defaults.push_back(ex);
        ex->cBytes = sizeof(PARAMDESCEX);
        V_VT(&ex->varDefaultValue) = VT_BOOL;
        V_BOOL(&ex->varDefaultValue) = VARIANT_FALSE;
        params[i].paramdesc.pparamdescex = ex;
        // The flag tells readers that pparamdescex is set. Recursive thus goes from 0x11 (in,
        // optional) to 0x31.
        params[i].paramdesc.wParamFlags |= PARAMFLAG_FHASDEFAULT;
      }
      // Names are matched by position, so an unnamed parameter must be the last one. Add has three
      // parameters and passes three names: Add, FileNameFull and sKey.
      if (p.name) names.push_back(const_cast<LPOLESTR>(p.name));
    }
    FUNCDESC desc{};
    desc.memid = m.id;
    desc.funckind = FUNC_PUREVIRTUAL;
    desc.invkind = m.kind;
    desc.callconv = CC_STDCALL;
    desc.cParams = static_cast<SHORT>(params.size());
    desc.lprgelemdescParam = params.empty() ? nullptr : params.data();
    // Each member returns an HRESULT; its real result, if it has one, is the last parameter,
    // flagged as the return value.
    desc.elemdescFunc.tdesc.vt = VT_HRESULT;
    desc.wFuncFlags = m.funcFlags;
    CHECK(info->AddFuncDesc(index, &desc));
    CHECK(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())));
    CHECK(info->SetFuncHelpContext(index, m.helpContext));
    if (m.helpString) CHECK(info->SetFuncDocString(index, const_cast<LPOLESTR>(m.helpString)));
  }
}

// Describes an interface derived from IDispatch and marked dual, so that clients can call it
// through its table or by dispatch number. IDispatch and its base fill the first seven table
// entries; the members added later come after them.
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
  // Index 0 is the interface added just above, so this call must come after AddImplType.
  CHECK(info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT));
  CHECK(info->SetTypeFlags(creatable ? TYPEFLAG_FCANCREATE : 0));
}

// Writes 20 bytes: a four-byte length, then the GUID. For _Search the file begins 10 00 00 00 C2
// F3 FC 41 59 12 EA 41.
bool WriteIidResource(const char* path, const GUID& iid) {
  unsigned char bytes[20];
  const DWORD length = 16;
  std::memcpy(bytes, &length, 4);
  std::memcpy(bytes + 4, &iid, 16);  // the in-memory layout: first three fields little-endian
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool ok = std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
  // Closing comes first so that it happens even after a short write, and its result counts because
  // buffered bytes may reach the disk only then.
  return std::fclose(out) == 0 && ok;
}

std::string Utf8(const wchar_t* text) {
  // With length -1 the size includes the terminating null: "Vantor" gives 7, and the string is
  // made 6 long. The second call writes that null over the string's own. A failed conversion or an
  // empty text gives an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}
std::string GuidText(const GUID& guid) {
  // The text form with braces takes 38 characters and a null.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return Utf8(text);
}

// The assembly manifest: the file, its creatable classes with ProgID and threading model, its type
// library, and the interfaces, marshaled by the type-library marshaler as when registered.
bool WriteManifest(const char* path) {
  const std::string library = GuidText(kLibId);
  // The values go into the attributes as they stand, without escaping, so the table's texts must
  // hold no character that XML reserves there.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "  <assemblyIdentity type=\"win32\" name=\"" +
      Utf8(kLibraryName) + "\" version=\"" + Utf8(kFileVersion) + "\" processorArchitecture=\"" +
      Utf8(kProcessorArchitecture) +
      "\"/>\n"
      "  <file name=\"" +
      Utf8(kFileName) + "\">\n";
  for (const Interface* i : kInterfaces) {
    // Of the three classes only Search passes, which is why the single kProgId is enough.
    if (!i->creatable) continue;
    xml += "    <comClass clsid=\"" + GuidText(i->clsid) + "\" progid=\"" + Utf8(kProgId) +
           "\" threadingModel=\"" + Utf8(kThreadingModel) + "\" tlbid=\"" + library + "\"/>\n";
  }
  xml += "    <typelib tlbid=\"" + library + "\" version=\"" + Utf8(kVersionText) +
         "\" helpdir=\"\"/>\n  </file>\n";
  // All three interfaces are listed, including those whose class can't be created, since clients
  // receive them as results.
  for (const Interface* i : kInterfaces) {
    xml += "  <comInterfaceExternalProxyStub name=\"" + Utf8(i->name) + "\" iid=\"" +
           GuidText(i->iid) + "\" proxyStubClsid32=\"" + Utf8(kTypeLibraryMarshaler) +
           "\" tlbid=\"" + library + "\"/>\n";
  }
  xml += "</assembly>\n";
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool ok = std::fwrite(xml.data(), 1, xml.size(), out) == xml.size();
  return std::fclose(out) == 0 && ok;
}

// The type library, written to `output`. (A function of its own, so that its owners have let the
// platform's objects go before the program uninitializes COM.)
void WriteTypeLibrary(const wchar_t* output) {
  Com<ICreateTypeLib2> lib;
  CHECK(CreateTypeLib2(kSysKind, output, lib.put()));
  CHECK(lib->SetName(const_cast<LPOLESTR>(kLibraryName)));
  CHECK(lib->SetGuid(kLibId));
  CHECK(lib->SetVersion(kMajor, kMinor));
  CHECK(lib->SetLcid(kLocale));
  CHECK(lib->SetHelpFileName(const_cast<LPOLESTR>(kHelpFile)));
  CHECK(lib->SetHelpContext(kLibraryHelpContext));
  CHECK(lib->SetLibFlags(0));

  Com<ITypeLib> stdole;
  // IDispatch is described in the system's registered OLE Automation library, which must be
  // present where this program runs.
  CHECK(LoadRegTypeLib(IID_StdOle, 2, 0, 0, stdole.put()));
  Com<ITypeInfo> dispatch;
  CHECK(stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch.put()));

  // The descriptions in their order (each interface, then its class; the enum last), filled once
  // all exist, since members refer to other interfaces.
  Interfaces interfaces;
  std::vector<Com<ICreateTypeInfo>> infos;
  // The returned pointer is borrowed from `infos`. It stays valid when the vector grows, because
  // only the owners move, not the objects they hold.
  auto create = [&](const wchar_t* name, TYPEKIND kind) {
    Com<ICreateTypeInfo> info;
    CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(name), kind, info.put()));
    return infos.emplace_back(std::move(info)).get();
  };
  for (const Interface* i : kInterfaces) {
    interfaces[i->name] = create(i->name, TKIND_INTERFACE);
    create(i->className, TKIND_COCLASS);
  }
  ICreateTypeInfo* attributes = create(kAttributes.name, TKIND_ENUM);

  for (const Interface* i : kInterfaces) {
    ICreateTypeInfo* iface = interfaces.at(i->name);
    MakeDualInterface(iface, dispatch.get(), i->iid, i->helpContext);
    AddMembers(iface, i->members, interfaces);
  }
  for (std::size_t n = 0; n < std::size(kInterfaces); ++n) {
    const Interface* i = kInterfaces[n];
    // Interface and class alternate in `infos`, so the class of interface n is at 2n + 1: for
    // _Files, n is 1 and its class is at 3.
    MakeClass(infos[2 * n + 1].get(), interfaces.at(i->name), i->clsid, i->helpContext,
              i->creatable);
  }

  CHECK(attributes->SetGuid(kAttributes.id));
  CHECK(attributes->SetVersion(1, 0));
  CHECK(attributes->SetHelpContext(kAttributes.helpContext));
  for (UINT n = 0; n < kAttributes.constants.size(); ++n) {
    const Constant& constant = kAttributes.constants[n];
    VARIANT value;
    V_VT(&value) = VT_I4;
    V_I4(&value) = constant.value;
    VARDESC desc{};
    // Numbers follow the table order: FILE_ATTRIBUTE_DIRECTORY, third in the list, gets
    // 0x40000002. Inserting a constant shifts the numbers of those after it.
    desc.memid = kAttributes.firstId + static_cast<MEMBERID>(n);
    desc.varkind = VAR_CONST;
    desc.lpvarValue = &value;
    desc.elemdescVar.tdesc.vt = VT_I4;
    // Each constant's help string is its own name.
    CHECK(attributes->AddVarDesc(n, &desc));
    CHECK(attributes->SetVarName(n, const_cast<LPOLESTR>(constant.name)));
    CHECK(attributes->SetVarDocString(n, const_cast<LPOLESTR>(constant.name)));
    CHECK(attributes->SetVarHelpContext(n, 0));
  }

  // Laying out assigns the members' table offsets, so it comes after everything has been added and
  // before saving.
  for (const Com<ICreateTypeInfo>& info : infos) CHECK(info->LayOut());
  CHECK(lib->SaveAllChanges());
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 for any failed step and 0 when all five files are
// written.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: typelib_writer OUTPUT.tlb IID_SEARCH.bin IID_FILES.bin IID_FILE.bin "
                 "Vantor.manifest\n");
    return 2;
  }
  CHECK(CoInitialize(nullptr));
  wchar_t output[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, output, MAX_PATH);
  // Removes the result of an earlier run; the call simply fails when there is none, so its result
  // is ignored.
  DeleteFileW(output);
  WriteTypeLibrary(output);
  CoUninitialize();

  // The paths must come in the order Search, Files, File, as nothing in the files' names is
  // checked. The first failure skips the remaining files.
  if (!WriteIidResource(argv[2], kSearch.iid) || !WriteIidResource(argv[3], kFiles.iid) ||
      !WriteIidResource(argv[4], kFile.iid) || !WriteManifest(argv[5])) {
    std::fprintf(stderr, "typelib_writer: cannot write the identity resources or the manifest\n");
    return 1;
  }
  return 0;
}
