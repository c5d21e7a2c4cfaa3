#include "component/objects.h"

#include <new>
#include <vector>

#include "search/object_factory.h"

namespace vantor {

File* NewFileObject() { return new com::FileObject(); }
Files* NewFilesObject() { return new com::FilesObject(); }
Search* NewSearchObject(platform::FindApi& find) { return new com::SearchObject(find); }

namespace com {

namespace {

template <class T>
HRESULT Out(T* ret, T value) {
  if (!ret) return E_POINTER;
  *ret = value;
  return S_OK;
}

HRESULT OutText(BSTR* ret, TextView text) {
  if (!ret) return E_POINTER;
  *ret = nullptr;
  VANTOR_MEMBER(IID__File, *ret = NewBstr(text))
}

// A variant as the collection reads a position or key; references are followed.
Variant PositionOrKey(const VARIANT& argument) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(VariantCopyInd(&value, const_cast<VARIANT*>(&argument)))) throw std::bad_alloc();
  Variant out;
  switch (V_VT(&value)) {
    case VT_EMPTY:
      break;
    case VT_NULL:
      out = Variant::Null();
      break;
    case VT_BSTR:
      try {
        out = Variant::String(Text(View(V_BSTR(&value))));
      } catch (...) {
        VariantClear(&value);
        throw;
      }
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      out = Variant::AnObject();
      break;
    default: {
      VARIANT number;
      VariantInit(&number);
      if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_R8))) {
        out = Variant::Number(V_R8(&number));
      } else {
        out = Variant::AnObject();  // neither a number nor a text
      }
      VariantClear(&number);
    }
  }
  VariantClear(&value);
  return out;
}

class EnumVariant final : public IEnumVARIANT {
 public:
  explicit EnumVariant(Ref<FileEnumerator> walk) noexcept : walk_(std::move(walk)) {
    ++liveObjects;
  }
  ~EnumVariant() { --liveObjects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumVARIANT)) {
      *object = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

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
  ULONG references_ = 0;
};

}  // namespace

// File: plain values.
HRESULT FileObject::get_FileNameFull(BSTR* ret) { return OutText(ret, FileNameFull()); }
HRESULT FileObject::put_FileNameFull(BSTR value){
    VANTOR_MEMBER(IID__File, SetFileNameFull(Text(View(value))))} HRESULT
    FileObject::get_FileAttributes(LONG* ret) {
  return Out<LONG>(ret, File::FileAttributes());
}
HRESULT FileObject::put_FileAttributes(LONG value) { return SetFileAttributes(value), S_OK; }
HRESULT FileObject::get_FilePath(BSTR* ret) { return OutText(ret, FilePath()); }
HRESULT FileObject::put_FilePath(BSTR value){
    VANTOR_MEMBER(IID__File,
                  SetFilePath(Text(View(value))))} HRESULT FileObject::get_Accessed(DATE* ret) {
  return Out<DATE>(ret, Accessed());
}
HRESULT FileObject::put_Accessed(DATE value) { return SetAccessed(value), S_OK; }
HRESULT FileObject::get_Modified(DATE* ret) { return Out<DATE>(ret, Modified()); }
HRESULT FileObject::put_Modified(DATE value) { return SetModified(value), S_OK; }
HRESULT FileObject::get_Created(DATE* ret) { return Out<DATE>(ret, Created()); }
HRESULT FileObject::put_Created(DATE value) { return SetCreated(value), S_OK; }
HRESULT FileObject::get_FileSize(double* ret) { return Out<double>(ret, FileSize()); }
HRESULT FileObject::put_FileSize(double value) { return SetFileSize(value), S_OK; }
HRESULT FileObject::get_FileName(BSTR* ret) { return OutText(ret, FileName()); }
HRESULT FileObject::put_FileName(BSTR value){
    VANTOR_MEMBER(IID__File, SetFileName(Text(View(value))))}

// Files.
HRESULT FilesObject::Add(BSTR FileNameFull, BSTR* sKey, _File** ret) {
  if (!ret) return E_POINTER;
  *ret = nullptr;
  VANTOR_MEMBER(IID__Files, {
    Ref<File> file = Files::Add(Text(View(FileNameFull)), sKey ? View(*sKey) : TextView());
    *ret = FileObject::From(file.get());
    (*ret)->AddRef();
  })
}

HRESULT FilesObject::get_Item(VARIANT vntIndexKey, _File** ret) {
  if (!ret) return E_POINTER;
  *ret = nullptr;
  VANTOR_MEMBER(IID__Files, {
    Ref<File> file = Item(PositionOrKey(vntIndexKey));
    *ret = FileObject::From(file.get());
    (*ret)->AddRef();
  })
}

HRESULT FilesObject::get_Count(LONG* ret) { return Out<LONG>(ret, Count()); }

HRESULT FilesObject::Remove(VARIANT vntIndexKey){
    VANTOR_MEMBER(IID__Files, Files::Remove(PositionOrKey(vntIndexKey)))}

HRESULT FilesObject::get_NewEnum(IUnknown** ret) {
  if (!ret) return E_POINTER;
  *ret = nullptr;
  VANTOR_MEMBER(IID__Files, {
    auto* walk = new EnumVariant(NewEnum());
    walk->AddRef();
    *ret = walk;
  })
}

HRESULT FilesObject::Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  const HRESULT checked = CheckInvoke(riid, params);
  if (FAILED(checked)) return checked;
  constexpr DISPID kAdd = 0x60030001;
  if (member == kAdd && (flags & DISPATCH_METHOD))
    return InvokeAdd(params, result, exception, argError);
  return Face::Invoke(member, riid, locale, flags, params, result, exception, argError);
}

HRESULT FilesObject::InvokeAdd(DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                               UINT* argError) {
  // Arguments by position (last first in the array) or by name (parameter index 0 or 1).
  const VARIANT* arguments[2] = {nullptr, nullptr};
  const UINT named = params->cNamedArgs;
  const UINT positional = params->cArgs - named;
  if (positional > 2) return DISP_E_BADPARAMCOUNT;
  for (UINT i = 0; i < positional; ++i) arguments[i] = &params->rgvarg[params->cArgs - 1 - i];
  for (UINT i = 0; i < named; ++i) {
    const DISPID id = params->rgdispidNamedArgs[i];
    if (id < 0 || id > 1 || arguments[id]) return DISP_E_PARAMNOTFOUND;
    arguments[id] = &params->rgvarg[i];
  }
  auto missing = [](const VARIANT* v) {
    return !v || (V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND);
  };
  if (missing(arguments[0])) return DISP_E_PARAMNOTOPTIONAL;

  VARIANT texts[2];
  for (int i = 0; i < 2; ++i) VariantInit(&texts[i]);
  HRESULT hr = S_OK;
  for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
    if (i == 1 && missing(arguments[1])) break;
    VARIANT value;
    VariantInit(&value);
    hr = VariantCopyInd(&value, const_cast<VARIANT*>(arguments[i]));
    if (SUCCEEDED(hr)) hr = VariantChangeType(&texts[i], &value, 0, VT_BSTR);
    VariantClear(&value);
    if (FAILED(hr) && argError) {
      // The array index of the argument that failed, as the dispatch convention counts them.
      *argError = static_cast<UINT>(arguments[i] - params->rgvarg);
    }
  }
  if (FAILED(hr)) {
    for (auto& text : texts) VariantClear(&text);
    return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW ? DISP_E_TYPEMISMATCH : hr;
  }

  BSTR key = V_VT(&texts[1]) == VT_BSTR ? V_BSTR(&texts[1]) : nullptr;
  _File* file = nullptr;
  hr = Add(V_BSTR(&texts[0]), &key, &file);
  for (auto& text : texts) VariantClear(&text);
  if (FAILED(hr)) {
    if (exception) {
      *exception = EXCEPINFO{};
      exception->scode = hr;
      IErrorInfo* info = nullptr;
      if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&exception->bstrSource);
        info->GetDescription(&exception->bstrDescription);
        info->Release();
      }
    }
    return DISP_E_EXCEPTION;
  }
  if (result) {
    VariantInit(result);
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = file;
  } else {
    file->Release();
  }
  return S_OK;
}

// Search.
HRESULT SearchObject::get_Files(_Files** ret) {
  if (!ret) return E_POINTER;
  *ret = FilesObject::From(Files().get());
  (*ret)->AddRef();
  return S_OK;
}

HRESULT SearchObject::SearchFiles(BSTR FilePath, BSTR FileName, VARIANT_BOOL Recursive) {
  VANTOR_MEMBER(IID__Search,
                Search::SearchFiles(Text(View(FilePath)), Text(View(FileName)), Recursive))
}

}  // namespace com
}  // namespace vantor
