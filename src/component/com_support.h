// What every automation object of the component shares: IUnknown on the object's own count,
// IDispatch through the type library, error information for failures, and the class it belongs to.
#pragma once

#include <windows.h>
// (first: the headers below need it)

#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <string_view>

#include "component/interfaces.h"
#include "component/owners.h"
#include <vantor/error.h>
#include <vantor/text.h>

namespace vantor::com {

// Objects and class-object locks alive in this process; the library may unload at zero.
extern std::atomic<long> liveObjects;
extern std::atomic<long> serverLocks;

// The description of an interface or class of the type library embedded in this library file
// (resource "TYPELIB" 1), with a reference for the caller.
HRESULT TypeInfoOf(REFGUID guid, ITypeInfo** info);
// Lets go of that type library; the next description loads it again. For when no object of the
// component is left.
void ReleaseTypeLibrary() noexcept;

// Texts across the boundary.
inline TextView View(BSTR text) {
  return text ? TextView(reinterpret_cast<const char16_t*>(text), SysStringLen(text)) : TextView();
}
BSTR NewBstr(TextView text);  // throws on memory exhaustion

// A failure that the client gets as a bare status, without error information: a null
// out-pointer, arguments that do not fit the member.
struct StatusFailure {
  HRESULT status;
};

// The place a member writes its result to: the caller's out-pointer, emptied first; a null one
// fails the member with E_POINTER.
template <class T>
T& Out(T* out) {
  if (!out) throw StatusFailure{E_POINTER};
  *out = T{};
  return *out;
}

// The one boundary where a failure becomes what the client sees. Called inside a catch block, it
// turns the failure in flight into an HRESULT: a run-time error (an Error, memory exhaustion as
// 7 "Out of memory", anything else 51 "Internal error") becomes 0x800A0000 | number (a negative
// number is an HRESULT already) with error information for `iid`; a StatusFailure its status,
// with the thread's error information cleared, so that no older description stays behind. It
// copies nothing: the only memory it asks for is the platform's error object.
HRESULT FailureToClient(REFIID iid) noexcept;

// After a failure the boundary did not see (a dispatch refused before any member ran): the
// thread's error information is cleared, and the status handed on.
HRESULT StatusToClient(HRESULT status) noexcept;

// What every Invoke checks before it reads anything its caller handed in.
inline HRESULT CheckInvoke(REFIID riid, const DISPPARAMS* params) noexcept {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!params) return E_POINTER;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && !params->rgdispidNamedArgs) return E_INVALIDARG;
  // An argument by reference to nothing is no value of any type.
  for (UINT i = 0; i < params->cArgs; ++i) {
    const VARIANT& argument = params->rgvarg[i];
    if ((V_VT(&argument) & VT_BYREF) && !V_BYREF(&argument)) return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// One answer to too many arguments, whichever way a member is dispatched: DISP_E_BADPARAMCOUNT
// when a call of `member` with `flags` passes more arguments than the member of the interface
// `iid` has parameters besides its result. (The platform's type-library dispatch ignores extra
// arguments of some members and refuses them for others.) A member that no description answers
// is left to the dispatch.
inline HRESULT CheckArgumentCount(REFIID iid, DISPID member, WORD flags,
                                  const DISPPARAMS& params) noexcept {
  for (const surface::Interface* face : surface::kInterfaces) {
    if (!IsEqualIID(iid, face->iid)) continue;
    int most = -1;
    for (const surface::Member& m : face->members) {
      if (m.id != member || !(m.kind & flags)) continue;
      int taken = 0;
      for (const surface::Param& p : m.params) taken += (p.flags & PARAMFLAG_FRETVAL) ? 0 : 1;
      if (taken > most) most = taken;
    }
    if (most >= 0 && params.cArgs > static_cast<UINT>(most)) return DISP_E_BADPARAMCOUNT;
  }
  return S_OK;
}

// The arguments that a property get takes itself when its result is an object with a default
// member, -1 when it is none such: the platform's type-library dispatch hands the arguments
// beyond its own on to that member, so that `search.Files(1)` reads `search.Files.Item(1)`.
inline int ArgumentsBeforeDefaultMember(REFIID iid, DISPID member, WORD flags) noexcept {
  if (!(flags & DISPATCH_PROPERTYGET)) return -1;
  for (const surface::Interface* face : surface::kInterfaces) {
    if (!IsEqualIID(iid, face->iid)) continue;
    for (const surface::Member& m : face->members) {
      if (m.id != member || m.kind != INVOKE_PROPERTYGET || m.params.empty()) continue;
      const surface::Type& result = m.params.back().type;
      if (!(m.params.back().flags & PARAMFLAG_FRETVAL) || result.vt != VT_USERDEFINED) continue;
      for (const surface::Interface* returned : surface::kInterfaces) {
        if (std::wstring_view(returned->name) != result.ref) continue;
        for (const surface::Member& value : returned->members)
          if (value.id == DISPID_VALUE) return static_cast<int>(m.params.size()) - 1;
      }
    }
  }
  return -1;
}

// One interface an object hands out, and the identities for which QueryInterface hands it out.
template <class I, const IID*... kIids>
struct Answers {
  using Interface = I;
  static bool To(REFIID riid) noexcept { return (IsEqualIID(riid, *kIids) || ...); }
};

// IUnknown, once for every object of the component: Derived implements the interfaces of
// `Faces` (each an Answers), and QueryInterface gives for an identity the first of them that
// answers to it (so the first, which answers to IUnknown, is the object's identity). The count is
// Derived's: its AddRefObject and ReleaseObject.
template <class Derived, class... Faces>
class Unknown : public Faces::Interface... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    static_cast<void>(
        (... || (Faces::To(riid) && (*object = static_cast<typename Faces::Interface*>(this)))));
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Self().AddRefObject(); }
  ULONG STDMETHODCALLTYPE Release() override { return Self().ReleaseObject(); }

 private:
  Derived& Self() noexcept { return static_cast<Derived&>(*this); }
};

template <class Derived, class Interface, const IID* kIid, const CLSID* kClsid>
class Face : public Unknown<Derived, Answers<Interface, &IID_IUnknown, &IID_IDispatch, kIid>,
                            Answers<ISupportErrorInfo, &IID_ISupportErrorInfo>,
                            Answers<IProvideClassInfo, &IID_IProvideClassInfo>> {
 public:
  Face() noexcept { ++liveObjects; }
  virtual ~Face() { --liveObjects; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TypeInfoOf(*kIid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return StatusToClient(DISP_E_UNKNOWNINTERFACE);
    if (!names || !ids) return StatusToClient(E_POINTER);
    for (UINT i = 0; i < count; ++i)
      if (!names[i]) return StatusToClient(E_POINTER);
    Com<ITypeInfo> info;
    HRESULT hr = TypeInfoOf(*kIid, info.put());
    if (SUCCEEDED(hr)) hr = DispGetIDsOfNames(info.get(), names, count, ids);
    return FAILED(hr) ? StatusToClient(hr) : hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override {
    const HRESULT checked = CheckInvoke(riid, params);
    if (FAILED(checked)) return StatusToClient(checked);
    Com<ITypeInfo> info;
    HRESULT hr = TypeInfoOf(*kIid, info.put());
    if (FAILED(hr)) return StatusToClient(hr);
    // A call of a property is its get: some script engines ask for a property, the enumerator
    // among them (JScript's `new Enumerator(files)`), with the method flag alone. No dispatch
    // number here names both a method and a property.
    if (flags & DISPATCH_METHOD) flags |= DISPATCH_PROPERTYGET;
    const int own = ArgumentsBeforeDefaultMember(*kIid, member, flags);
    if (own >= 0 && params->cArgs - params->cNamedArgs > static_cast<UINT>(own))
      return InvokeDefaultOfResult(info.get(), member, locale, flags, *params,
                                   static_cast<UINT>(own), result, exception, argError);
    hr = CheckArgumentCount(*kIid, member, flags, *params);
    if (FAILED(hr)) return StatusToClient(hr);
    hr = DispInvoke(static_cast<Interface*>(this), info.get(), member, flags, params, result,
                    exception, argError);
    // A member that failed has set or cleared the error information itself.
    return FAILED(hr) && hr != DISP_E_EXCEPTION ? StatusToClient(hr) : hr;
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, *kIid) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    return TypeInfoOf(*kClsid, info);
  }

  Interface* Automation() noexcept { return static_cast<Interface*>(this); }

 private:
  // A property get called with more positional arguments than its own `own`: it runs with the
  // first `own` of them, and the object it returns gets the rest, named ones too, through its
  // default member, with the caller's flags and result.
  HRESULT InvokeDefaultOfResult(ITypeInfo* info, DISPID member, LCID locale, WORD flags,
                                const DISPPARAMS& params, UINT own, VARIANT* result,
                                EXCEPINFO* exception, UINT* argError) {
    // (The arguments stand last first: the property's own are at the end of the array.)
    const UINT rest = params.cArgs - own;
    DISPPARAMS mine{own ? params.rgvarg + rest : nullptr, nullptr, own, 0};
    VariantOwner object;
    HRESULT hr = DispInvoke(static_cast<Interface*>(this), info, member, DISPATCH_PROPERTYGET,
                            &mine, object.put(), exception, argError);
    if (FAILED(hr)) {
      if (argError && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)) *argError += rest;
      return hr != DISP_E_EXCEPTION ? StatusToClient(hr) : hr;
    }
    // No object, nothing for the arguments left over.
    if (V_VT(&object.get()) != VT_DISPATCH || !V_DISPATCH(&object.get()))
      return StatusToClient(DISP_E_BADPARAMCOUNT);
    DISPPARAMS theirs{params.rgvarg, params.rgdispidNamedArgs, rest, params.cNamedArgs};
    return V_DISPATCH(&object.get())
        ->Invoke(DISPID_VALUE, IID_NULL, locale, flags, &theirs, result, exception, argError);
  }
};

}  // namespace vantor::com

// Ends a member's try block: `try { ...; return S_OK; } VANTOR_CATCH_RETURN(IID__Files)`.
#define VANTOR_CATCH_RETURN(iid)                \
  catch (...) {                                 \
    return ::vantor::com::FailureToClient(iid); \
  }
