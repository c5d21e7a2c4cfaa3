// The automation objects: each is the component's own object with its dual interface on it, so
// that an object has one identity for the component and for its clients.
#pragma once

#include <type_traits>
#include <utility>

#include "component/com_support.h"
#include <vantor/file.h>
#include <vantor/files.h>
#include <vantor/search.h>

namespace vantor::com {

class FileObject final : public File, public Face<FileObject, _File, &IID__File, &CLSID_File> {
 public:
  HRESULT STDMETHODCALLTYPE get_FileNameFull(BSTR* ret) override {
    return Get<&File::FileNameFull>(ret);
  }
  HRESULT STDMETHODCALLTYPE put_FileNameFull(BSTR value) override {
    return PutText<&File::SetFileNameFull>(value);
  }
  HRESULT STDMETHODCALLTYPE get_FileAttributes(LONG* ret) override {
    return Get<&File::FileAttributes>(ret);
  }
  HRESULT STDMETHODCALLTYPE put_FileAttributes(LONG value) override {
    return Put<&File::SetFileAttributes>(value);
  }
  HRESULT STDMETHODCALLTYPE get_FilePath(BSTR* ret) override { return Get<&File::FilePath>(ret); }
  HRESULT STDMETHODCALLTYPE put_FilePath(BSTR value) override {
    return PutText<&File::SetFilePath>(value);
  }
  HRESULT STDMETHODCALLTYPE get_Accessed(DATE* ret) override { return Get<&File::Accessed>(ret); }
  HRESULT STDMETHODCALLTYPE put_Accessed(DATE value) override {
    return Put<&File::SetAccessed>(value);
  }
  HRESULT STDMETHODCALLTYPE get_Modified(DATE* ret) override { return Get<&File::Modified>(ret); }
  HRESULT STDMETHODCALLTYPE put_Modified(DATE value) override {
    return Put<&File::SetModified>(value);
  }
  HRESULT STDMETHODCALLTYPE get_Created(DATE* ret) override { return Get<&File::Created>(ret); }
  HRESULT STDMETHODCALLTYPE put_Created(DATE value) override {
    return Put<&File::SetCreated>(value);
  }
  HRESULT STDMETHODCALLTYPE get_FileSize(double* ret) override { return Get<&File::FileSize>(ret); }
  HRESULT STDMETHODCALLTYPE put_FileSize(double value) override {
    return Put<&File::SetFileSize>(value);
  }
  HRESULT STDMETHODCALLTYPE get_FileName(BSTR* ret) override { return Get<&File::FileName>(ret); }
  HRESULT STDMETHODCALLTYPE put_FileName(BSTR value) override {
    return PutText<&File::SetFileName>(value);
  }

  static _File* From(File* file) { return static_cast<FileObject*>(file)->Automation(); }

 private:
  // The record's plain values across the boundary. A text goes out as a new BSTR and comes in as
  // a copy, either of which may run out of memory; the other values are copied as they stand.
  template <auto read, class T>
  HRESULT Get(T* ret) noexcept {
    try {
      // The place first: a text made before a null place is refused would be lost.
      T& out = Out(ret);
      if constexpr (std::is_same_v<T, BSTR>)
        out = NewBstr((this->*read)());
      else
        out = (this->*read)();
      return S_OK;
    }
    VANTOR_CATCH_RETURN(IID__File)
  }
  // (Typed, to choose among SetFilePath's overloads.)
  template <void (File::*write)(Text)>
  HRESULT PutText(BSTR value) noexcept {
    try {
      (this->*write)(Text(View(value)));
      return S_OK;
    }
    VANTOR_CATCH_RETURN(IID__File)
  }
  // A plain value's setter cannot fail, so it needs no error boundary.
  template <auto write, class T>
  HRESULT Put(T value) noexcept {
    static_assert(noexcept((std::declval<File&>().*write)(value)));
    (this->*write)(value);
    return S_OK;
  }
};

class FilesObject final : public Files,
                          public Face<FilesObject, _Files, &IID__Files, &CLSID_Files> {
 public:
  HRESULT STDMETHODCALLTYPE Add(BSTR FileNameFull, BSTR* sKey, _File** ret) override;
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT vntIndexKey, _File** ret) override;
  HRESULT STDMETHODCALLTYPE get_Count(LONG* ret) override;
  HRESULT STDMETHODCALLTYPE Remove(VARIANT vntIndexKey) override;
  HRESULT STDMETHODCALLTYPE get_NewEnum(IUnknown** ret) override;

  // Add is dispatched here rather than by the type library: a left-out sKey and a script's
  // variable (a variant reference) both reach it as a text.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;

  static _Files* From(Files* files) { return static_cast<FilesObject*>(files)->Automation(); }

 private:
  HRESULT InvokeAdd(const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                    UINT* argError);
};

class SearchObject final : public Search,
                           public Face<SearchObject, _Search, &IID__Search, &CLSID_Search> {
 public:
  explicit SearchObject(platform::FindApi& find) : Search(find) {}
  HRESULT STDMETHODCALLTYPE get_Files(_Files** ret) override;
  HRESULT STDMETHODCALLTYPE SearchFiles(BSTR FilePath, BSTR FileName,
                                        VARIANT_BOOL Recursive) override;
};

}  // namespace vantor::com
