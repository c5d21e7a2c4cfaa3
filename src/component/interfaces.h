// The C++ declarations of the automation surface: the identities, taken from the table in
// surface.h, and the interface tables of the three dual interfaces, in the member order of that
// table.
#pragma once

#include "component/surface.h"

// Fixes the binary contract between clients and the objects in objects.h, which implement these
// abstract tables. A client gets the _Files collection from _Search and reaches _File objects
// through it. Declaration order sets the vtable slots, so moving or inserting a member breaks
// clients already built.
inline constexpr GUID LIBID_Vantor = vantor::surface::kLibId;
inline constexpr IID IID__Search = vantor::surface::kSearch.iid;
inline constexpr CLSID CLSID_Search = vantor::surface::kSearch.clsid;
inline constexpr IID IID__Files = vantor::surface::kFiles.iid;
inline constexpr CLSID CLSID_Files = vantor::surface::kFiles.clsid;
inline constexpr IID IID__File = vantor::surface::kFile.iid;
inline constexpr CLSID CLSID_File = vantor::surface::kFile.clsid;

struct _Files;
struct _File;

// IDispatch fills slots 0 to 6, so get_Files is slot 7 and SearchFiles slot 8.
struct _Search : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Files(_Files** ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE SearchFiles(BSTR FilePath, BSTR FileName,
                                                VARIANT_BOOL Recursive) = 0;
};

struct _Files : public IDispatch {
  // A null sKey is read as an empty key. The caller must release the returned reference.
  virtual HRESULT STDMETHODCALLTYPE Add(BSTR FileNameFull, BSTR* sKey, _File** ret) = 0;
  // A BSTR stays a text key even if it spells a number: "2" is passed on as text, a VT_I4 of 2 as
  // the number 2.0.
  virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT vntIndexKey, _File** ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(VARIANT vntIndexKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewEnum(IUnknown** ret) = 0;
};

struct _File : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_FileNameFull(BSTR* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FileNameFull(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FileAttributes(LONG* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FileAttributes(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilePath(BSTR* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FilePath(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Accessed(DATE* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Accessed(DATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Modified(DATE* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Modified(DATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Created(DATE* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Created(DATE value) = 0;
  // A double holds whole numbers exactly up to 2^53; a LONG would end at 2,147,483,647.
  virtual HRESULT STDMETHODCALLTYPE get_FileSize(double* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FileSize(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FileName(BSTR* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FileName(BSTR value) = 0;
};
