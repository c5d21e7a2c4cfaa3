#include "component/objects.h"

#include <new>
#include <vector>

#include "component/owners.h"
#include "search/object_factory.h"

namespace vantor {

File* NewFileObject() { return new com::FileObject(); }
Files* NewFilesObject() { return new com::FilesObject(); }
Search* NewSearchObject(platform::FindApi& find) { return new com::SearchObject(find); }

namespace com {

namespace {

// A caller's variant read through its reference; a reference to nothing is refused before the
// platform would follow it.
HRESULT CopyIndirect(VARIANT* out, const VARIANT& argument) {
  if ((V_VT(&argument) & VT_BYREF) && !V_BYREF(&argument)) return DISP_E_BADVARTYPE;
  return VariantCopyInd(out, const_cast<VARIANT*>(&argument));
}

// A variant as the collection reads a position or key; references are followed.
Variant PositionOrKey(const VARIANT& argument) {
  VariantOwner value;
  // A variant that cannot be read (a bad type, a reference to a reference or to nothing) is a
  // type mismatch; only running out of memory is memory.
  const HRESULT read = CopyIndirect(value.put(), argument);
  if (read == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(read)) Raise(errors::kTypeMismatch);
  switch (V_VT(&value.get())) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      return Variant::Null();
    case VT_BSTR:
      return Variant::String(Text(View(V_BSTR(&value.get()))));
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return Variant::AnObject();
    default: {
      VariantOwner number;
      if (SUCCEEDED(VariantChangeType(number.put(), const_cast<VARIANT*>(&value.get()), 0, VT_R8)))
        return Variant::Number(V_R8(&number.get()));
      return Variant::AnObject();  // neither a number nor a text
    }
  }
}

class EnumVariant final
    : public Object,
      public Unknown<EnumVariant, Answers<IEnumVARIANT, &IID_IUnknown, &IID_IEnumVARIANT>> {
 public:
  explicit EnumVariant(Ref<FileEnumerator> walk) noexcept : walk_(std::move(walk)) {
    ++liveObjects;
  }
  ~EnumVariant() override { --liveObjects; }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (!items || (count > 1 && !fetched)) return E_POINTER;
    ULONG taken = 0;
    for (; taken < count; ++taken) {
      Ref<File> file = walk_->Next();
      if (!file) break;
      VariantInit(&items[taken]);
      V_VT(&items[taken]) = VT_DISPATCH;
      _File* face = FileObject::From(file.get());
      face->AddRef();
      V_DISPATCH(&items[taken]) = face;
    }
    if (fetched) *fetched = taken;
    return taken == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    return walk_->Skip(count) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    walk_->Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    try {
      *copy = new EnumVariant(walk_->Clone());
      (*copy)->AddRef();
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  Ref<FileEnumerator> walk_;
};

}  // namespace

// Files.
HRESULT FilesObject::Add(BSTR FileNameFull, BSTR* sKey, _File** ret) {
  try {
    _File*& out = Out(ret);
    Ref<File> file = Files::Add(Text(View(FileNameFull)), sKey ? View(*sKey) : TextView());
    out = FileObject::From(file.get());
    out->AddRef();
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Files)
}

HRESULT FilesObject::get_Item(VARIANT vntIndexKey, _File** ret) {
  try {
    _File*& out = Out(ret);
    Ref<File> file = Item(PositionOrKey(vntIndexKey));
    out = FileObject::From(file.get());
    out->AddRef();
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Files)
}

HRESULT FilesObject::get_Count(LONG* ret) {
  try {
    Out(ret) = Count();
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Files)
}

HRESULT FilesObject::Remove(VARIANT vntIndexKey) {
  try {
    Files::Remove(PositionOrKey(vntIndexKey));
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Files)
}

HRESULT FilesObject::get_NewEnum(IUnknown** ret) {
  try {
    IUnknown*& out = Out(ret);
    auto* walk = new EnumVariant(NewEnum());
    walk->AddRef();
    out = walk;
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Files)
}

HRESULT FilesObject::Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  const HRESULT checked = CheckInvoke(riid, params);
  if (FAILED(checked)) return StatusToClient(checked);
  constexpr DISPID kAdd = surface::DispatchIdOf(surface::kFiles, L"Add");
  if (member == kAdd && (flags & DISPATCH_METHOD)) {
    const HRESULT counted = CheckArgumentCount(IID__Files, member, DISPATCH_METHOD, *params);
    if (FAILED(counted)) return StatusToClient(counted);
    return InvokeAdd(*params, result, exception, argError);
  }
  return Face::Invoke(member, riid, locale, flags, params, result, exception, argError);
}

namespace {

// An argument as a text, read through a variant reference; a bare status when it is none.
Bstr ArgumentText(const VARIANT& argument, const DISPPARAMS& params, UINT* argError) {
  VariantOwner value, text;
  HRESULT hr = CopyIndirect(value.put(), argument);
  if (SUCCEEDED(hr))
    hr = VariantChangeType(text.put(), const_cast<VARIANT*>(&value.get()), 0, VT_BSTR);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) {
    // The array index of the argument that failed, as the dispatch convention counts them.
    if (argError) *argError = static_cast<UINT>(&argument - params.rgvarg);
    throw StatusFailure{DISP_E_TYPEMISMATCH};
  }
  VARIANT held = text.release();
  return Bstr(V_BSTR(&held));
}

// What a failure of the member is to a late-bound caller: an exception, described.
HRESULT AsException(HRESULT failure, EXCEPINFO* exception) noexcept {
  if (exception) {
    *exception = EXCEPINFO{};
    exception->scode = failure;
    Com<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
      info->GetSource(&exception->bstrSource);
      info->GetDescription(&exception->bstrDescription);
    }
  }
  return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT FilesObject::InvokeAdd(const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                               UINT* argError) {
  try {
    // Arguments by position (last first in the array) or by name (parameter index 0 or 1). A
    // required argument left out is a wrong count, as the type library's dispatch answers it.
    const VARIANT* arguments[2] = {nullptr, nullptr};
    const UINT named = params.cNamedArgs;
    const UINT positional = params.cArgs - named;
    if (positional > 2) throw StatusFailure{DISP_E_BADPARAMCOUNT};
    for (UINT i = 0; i < positional; ++i) arguments[i] = &params.rgvarg[params.cArgs - 1 - i];
    for (UINT i = 0; i < named; ++i) {
      const DISPID id = params.rgdispidNamedArgs[i];
      if (id < 0 || id > 1 || arguments[id]) throw StatusFailure{DISP_E_PARAMNOTFOUND};
      arguments[id] = &params.rgvarg[i];
    }
    auto missing = [](const VARIANT* v) {
      return !v || (V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND);
    };
    if (missing(arguments[0])) throw StatusFailure{DISP_E_BADPARAMCOUNT};
    const Bstr name = ArgumentText(*arguments[0], params, argError);
    const Bstr key = missing(arguments[1]) ? Bstr() : ArgumentText(*arguments[1], params, argError);

    Ref<File> file = Files::Add(Text(View(name.get())), View(key.get()));
    if (result) {
      V_VT(result) = VT_DISPATCH;
      V_DISPATCH(result) = FileObject::From(file.get());
      V_DISPATCH(result)->AddRef();
    }
    return S_OK;
  } catch (const StatusFailure& failure) {
    return StatusToClient(failure.status);
  } catch (...) {
    return AsException(FailureToClient(IID__Files), exception);
  }
}

// Search.
HRESULT SearchObject::get_Files(_Files** ret) {
  try {
    _Files*& out = Out(ret);
    out = FilesObject::From(Files().get());
    out->AddRef();
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Search)
}

HRESULT SearchObject::SearchFiles(BSTR FilePath, BSTR FileName, VARIANT_BOOL Recursive) {
  try {
    Search::SearchFiles(Text(View(FilePath)), Text(View(FileName)), Recursive);
    return S_OK;
  }
  VANTOR_CATCH_RETURN(IID__Search)
}

}  // namespace com
}  // namespace vantor
