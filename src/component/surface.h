// The automation surface of Vantor.dll, described once: the library, its classes, interfaces and
// enum with their identities, every member in interface-table order with its dispatch number,
// parameters and help. Four readers take it from here:
//   - typelib_writer.cpp writes the type library (and the interface-identity resources and the
//     assembly manifest) from it, for the system kind of the build;
//   - the registration code (registration.cpp) takes the identities, names and version;
//   - interfaces.h declares the identities for C++ and the interface tables, whose member order
//     must be the order given here (early- and late-bound clients call through both, so the tests
//     see any difference);
//   - the dispatch code (com_support.h, objects.cpp) takes the members' parameters and results
//     (a property whose result has a default member hands it the arguments it does not take
//     itself), and the dispatch number of the one member it dispatches itself.
// The tests keep their own expected values: they check this table, they do not read it.
//
// Everything here is constant-initialized, so the table costs nothing at load. (Loading the
// library does run code of the component: what DllMain in module.cpp sets up.)
#pragma once

#include <windows.h>
// (first: the headers below need it)

#include <oaidl.h>

#include <array>
#include <span>
#include <string_view>

#include "version.h"

namespace vantor::surface {

// A parameter or result type: a base type behind `pointers` levels of pointer, or (vt
// VT_USERDEFINED) a reference to the library's interface named `ref`.
struct Type {
  VARTYPE vt;
  int pointers = 0;
  const wchar_t* ref = nullptr;
};

struct Param {
  const wchar_t* name;  // null: unnamed (results and put values)
  Type type;
  USHORT flags;               // PARAMFLAG_*
  bool defaultFalse = false;  // optional with the default value false
};

struct Member {
  const wchar_t* name;
  MEMBERID id;  // the dispatch number
  INVOKEKIND kind;
  std::span<const Param> params;
  DWORD helpContext;
  const wchar_t* helpString = nullptr;  // null: none
  WORD funcFlags = 0;                   // FUNCFLAG_*
};

// A dual interface and the class whose default interface it is.
struct Interface {
  const wchar_t* name;
  GUID iid;
  DWORD helpContext;
  std::span<const Member> members;
  const wchar_t* className;
  GUID clsid;
  bool creatable;  // clients may create the class; only these get class registrations
};

struct Constant {
  const wchar_t* name;
  LONG value;
};

struct Enum {
  const wchar_t* name;
  GUID id;
  DWORD helpContext;
  MEMBERID firstId;  // the constants' member numbers run upward from here
  std::span<const Constant> constants;
};

inline constexpr USHORT kIn = PARAMFLAG_FIN;
inline constexpr USHORT kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// _Search
inline constexpr Param kFilesResult[] = {{nullptr, {VT_USERDEFINED, 2, L"_Files"}, kRet}};
inline constexpr Param kSearchFilesParams[] = {
    {L"FilePath", {VT_BSTR}, kIn},
    {L"FileName", {VT_BSTR}, kIn},
    {L"Recursive", {VT_BOOL}, kIn | PARAMFLAG_FOPT, true},
};
inline constexpr Member kSearchMembers[] = {
    {L"Files", 0x68030000, INVOKE_PROPERTYGET, kFilesResult, 2027,
     L"Collection holding file search results."},
    {L"SearchFiles", 0x60030001, INVOKE_FUNC, kSearchFilesParams, 2028,
     L"Call this function to search for file name."},
};

// _Files
inline constexpr Param kAddParams[] = {
    {L"FileNameFull", {VT_BSTR}, kIn},
    {L"sKey", {VT_BSTR, 1}, kIn | PARAMFLAG_FOUT | PARAMFLAG_FOPT},
    {nullptr, {VT_USERDEFINED, 2, L"_File"}, kRet},
};
inline constexpr Param kItemParams[] = {
    {L"vntIndexKey", {VT_VARIANT}, kIn},
    {nullptr, {VT_USERDEFINED, 2, L"_File"}, kRet},
};
inline constexpr Param kCountResult[] = {{nullptr, {VT_I4, 1}, kRet}};
inline constexpr Param kRemoveParams[] = {{L"vntIndexKey", {VT_VARIANT}, kIn}};
inline constexpr Param kNewEnumResult[] = {{nullptr, {VT_UNKNOWN, 1}, kRet}};
inline constexpr Member kFilesMembers[] = {
    {L"Add", 0x60030001, INVOKE_FUNC, kAddParams, 2030},
    {L"Item", DISPID_VALUE, INVOKE_PROPERTYGET, kItemParams, 2031},
    {L"Count", 0x68030000, INVOKE_PROPERTYGET, kCountResult, 2032},
    {L"Remove", 0x60030002, INVOKE_FUNC, kRemoveParams, 2033},
    {L"NewEnum", DISPID_NEWENUM, INVOKE_PROPERTYGET, kNewEnumResult, 2034, nullptr,
     FUNCFLAG_FHIDDEN},
};

// _File: eight properties, each a get followed at once by its put; both halves share the
// dispatch number and the help.
struct Property {
  const wchar_t* name;
  MEMBERID id;
  VARTYPE vt;
  DWORD helpContext;
  const wchar_t* helpString;
};
inline constexpr Property kFileProperties[] = {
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
template <VARTYPE vt>
inline constexpr Param kGet[] = {{nullptr, {vt, 1}, kRet}};
template <VARTYPE vt>
inline constexpr Param kPut[] = {{nullptr, {vt}, kIn}};
constexpr std::span<const Param> Accessor(VARTYPE vt, bool put) {
  switch (vt) {
    case VT_BSTR:
      return put ? std::span<const Param>(kPut<VT_BSTR>) : kGet<VT_BSTR>;
    case VT_I4:
      return put ? std::span<const Param>(kPut<VT_I4>) : kGet<VT_I4>;
    case VT_DATE:
      return put ? std::span<const Param>(kPut<VT_DATE>) : kGet<VT_DATE>;
    case VT_R8:
      return put ? std::span<const Param>(kPut<VT_R8>) : kGet<VT_R8>;
    default:
      throw "a property type without accessors";  // stops the compilation
  }
}
constexpr auto FileMembers() {
  std::array<Member, 2 * std::size(kFileProperties)> members{};
  std::size_t i = 0;
  for (const Property& p : kFileProperties) {
    for (bool put : {false, true})
      members[i++] = {p.name,
                      p.id,
                      put ? INVOKE_PROPERTYPUT : INVOKE_PROPERTYGET,
                      Accessor(p.vt, put),
                      p.helpContext,
                      p.helpString};
  }
  return members;
}
inline constexpr auto kFileMembers = FileMembers();

// The library. Its type descriptions stand in this order: each interface followed by its class,
// then the enum.
inline constexpr const wchar_t* kLibraryName = L"Vantor";
inline constexpr GUID kLibId = {
    0x626DB773, 0xBAA0, 0x4AFD, {0xB1, 0x02, 0xAF, 0x5C, 0x1B, 0x7C, 0xE8, 0x97}};
inline constexpr WORD kMajor = 5, kMinor = 0;
inline constexpr const wchar_t* kVersionText = L"5.0";
inline constexpr LCID kLocale = 0x409;
inline constexpr const wchar_t* kHelpFile = L"Vantor.chm";
inline constexpr DWORD kLibraryHelpContext = 2044;
// Library name and class name joined by a dot.
inline constexpr const wchar_t* kProgId = L"Vantor.Search";
inline constexpr const wchar_t* kThreadingModel = L"Apartment";
inline constexpr const wchar_t* kFileName = L"Vantor.dll";
// The version block's, for the manifest.
inline constexpr const wchar_t* kFileVersion = L"" VANTOR_VERSION_TEXT;
// The platform's marshaler for interfaces described by a type library.
inline constexpr const wchar_t* kTypeLibraryMarshaler = L"{00020424-0000-0000-C000-000000000046}";

inline constexpr Interface kSearch = {
    L"_Search", {0x41FCF3C2, 0x1259, 0x41EA, {0xBF, 0x3E, 0x10, 0x5D, 0xB8, 0x53, 0x83, 0x66}},
    2026,       kSearchMembers,
    L"Search",  {0xFEEC5E15, 0x8B2D, 0x4E41, {0xA1, 0x6C, 0x89, 0xA5, 0x06, 0x9A, 0x17, 0xB1}},
    true};
inline constexpr Interface kFiles = {
    L"_Files", {0x5C1B70B1, 0x8255, 0x48C4, {0x9F, 0xD4, 0x54, 0xA2, 0xEC, 0x43, 0xEC, 0xC2}},
    2029,      kFilesMembers,
    L"Files",  {0x7E61FF7C, 0xDE54, 0x455C, {0x92, 0x2D, 0x03, 0xE6, 0x88, 0xCB, 0x0B, 0xF0}},
    false};
inline constexpr Interface kFile = {
    L"_File", {0x7305CAAC, 0x4370, 0x4798, {0xAE, 0xF0, 0x65, 0x94, 0x33, 0xE0, 0x18, 0xB5}},
    2035,     kFileMembers,
    L"File",  {0x82F73015, 0xC5EF, 0x445B, {0x8B, 0x3B, 0x96, 0x9A, 0x20, 0x4D, 0x2E, 0x87}},
    false};
inline constexpr const Interface* kInterfaces[] = {&kSearch, &kFiles, &kFile};

inline constexpr Constant kAttributeConstants[] = {
    {L"FILE_ATTRIBUTE_ARCHIVE", 0x20},   {L"FILE_ATTRIBUTE_COMPRESSED", 0x800},
    {L"FILE_ATTRIBUTE_DIRECTORY", 0x10}, {L"FILE_ATTRIBUTE_HIDDEN", 0x2},
    {L"FILE_ATTRIBUTE_NORMAL", 0x80},    {L"FILE_ATTRIBUTE_READONLY", 0x1},
    {L"FILE_ATTRIBUTE_SYSTEM", 0x4},     {L"FILE_ATTRIBUTE_TEMPORARY", 0x100},
};
inline constexpr Enum kAttributes = {
    L"edwFileAttributes",
    {0x2822031B, 0x6D28, 0x4464, {0xA1, 0x51, 0x70, 0x3F, 0xB7, 0x18, 0x39, 0xBC}},
    2026,
    0x40000000,
    kAttributeConstants};

// The dispatch number of the member `name` of `face`, for code that dispatches a member itself; a
// name the interface lacks stops the compilation.
consteval MEMBERID DispatchIdOf(const Interface& face, std::wstring_view name) {
  for (const Member& m : face.members)
    if (name == m.name) return m.id;
  throw "a member the interface lacks";
}

// The type library's system kind: the 64-bit DLL's library is registered under win64.
inline constexpr SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
inline constexpr const wchar_t* kPlatform = sizeof(void*) == 8 ? L"win64" : L"win32";
inline constexpr const wchar_t* kProcessorArchitecture = sizeof(void*) == 8 ? L"amd64" : L"x86";

}  // namespace vantor::surface
