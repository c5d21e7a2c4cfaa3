// The automation objects: each is the component's own object with its dual interface on it, so
// that an object has one identity for the component and for its clients.
#pragma once

#include "component/com_support.h"
#include "search/file.h"
#include "search/files.h"
#include "search/search.h"

namespace vantor::com {

class FileObject final : public File, public Face<FileObject, _File, &IID__File, &CLSID_File> {
 public:
  HRESULT STDMETHODCALLTYPE get_FileNameFull(BSTR* ret) override;
  HRESULT STDMETHODCALLTYPE put_FileNameFull(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_FileAttributes(LONG* ret) override;
  HRESULT STDMETHODCALLTYPE put_FileAttributes(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_FilePath(BSTR* ret) override;
  HRESULT STDMETHODCALLTYPE put_FilePath(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Accessed(DATE* ret) override;
  HRESULT STDMETHODCALLTYPE put_Accessed(DATE value) override;
  HRESULT STDMETHODCALLTYPE get_Modified(DATE* ret) override;
  HRESULT STDMETHODCALLTYPE put_Modified(DATE value) override;
  HRESULT STDMETHODCALLTYPE get_Created(DATE* ret) override;
  HRESULT STDMETHODCALLTYPE put_Created(DATE value) override;
  HRESULT STDMETHODCALLTYPE get_FileSize(double* ret) override;
  HRESULT STDMETHODCALLTYPE put_FileSize(double value) override;
  HRESULT STDMETHODCALLTYPE get_FileName(BSTR* ret) override;
  HRESULT STDMETHODCALLTYPE put_FileName(BSTR value) override;

  static _File* From(File* file) { return static_cast<FileObject*>(file)->Automation(); }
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
