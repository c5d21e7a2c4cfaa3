// Vantor.dll with nothing registered, through an activation context made from the Vantor.manifest
// that the build leaves beside it: the class by ProgID and by identity, its type library, and a
// Search carried into another apartment by the marshaler the manifest names.
// Run by regfree_test.sh, which removes every registration first.
#include <atomic>
#include <thread>

#include "com_test_support.h"

namespace vantor::wintest {
namespace {

class ActivationContext {
 public:
  ActivationContext() {
    const std::wstring manifest = ProgramFolder() + L"Vantor.manifest";
    ACTCTXW description{};
    description.cbSize = sizeof description;
    description.lpSource = manifest.c_str();
    context_ = CreateActCtxW(&description);
  }
  ~ActivationContext() {
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  bool valid() const { return context_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return context_; }

 private:
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

// The context active on this thread for the scope's life.
class Activation {
 public:
  explicit Activation(HANDLE context) { active_ = ActivateActCtx(context, &cookie_); }
  ~Activation() {
    if (active_) DeactivateActCtx(0, cookie_);
  }
  bool active() const { return active_; }

 private:
  ULONG_PTR cookie_ = 0;
  bool active_ = false;
};

void ExpectNothingRegistered() {
  CLSID clsid;
  EXPECT_NE(CLSIDFromProgID(L"Vantor.Search", &clsid), S_OK);
  Com<_Search> search;
  EXPECT_EQ(
      CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search, search.put_void()),
      REGDB_E_CLASSNOTREG);
  Com<ITypeLib> library;
  EXPECT_NE(LoadRegTypeLib(LIBID_Vantor, 5, 0, 0, library.put()), S_OK);
}

LONG SearchAndCount(_Search* search, const std::wstring& folder) {
  Bstr path = NewText(folder), pattern = NewText(L"*.txt");
  EXPECT_EQ(search->SearchFiles(path.get(), pattern.get(), VARIANT_TRUE), S_OK);
  Com<_Files> files;
  EXPECT_EQ(search->get_Files(files.put()), S_OK);
  LONG count = -1;
  if (files) {
    EXPECT_EQ(files->get_Count(&count), S_OK);
  }
  return count;
}

TEST(RegistrationFree, TheManifestGivesTheClassAndTheLibrary) {
  ExpectNothingRegistered();
  ActivationContext context;
  ASSERT_TRUE(context.valid()) << "CreateActCtxW failed: " << GetLastError();
  TempTree tree;
  tree.Folder(L"sub");
  tree.File(L"a.txt", 1, 0);
  tree.File(L"sub\\b.txt", 2, 0);
  {
    Activation activation(context.get());
    ASSERT_TRUE(activation.active());
    // The ProgID gives the identity under which the context keeps the class (the platform may
    // hand out an alias of its own for it): what it creates must be a Search.
    CLSID byName;
    ASSERT_EQ(CLSIDFromProgID(L"Vantor.Search", &byName), S_OK);
    Com<_Search> search, again;
    ASSERT_EQ(
        CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID__Search, search.put_void()),
        S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search,
                               again.put_void()),
              S_OK);
    EXPECT_NE(search.get(), again.get());
    Com<IProvideClassInfo> provider;
    ASSERT_EQ(search->QueryInterface(IID_IProvideClassInfo, provider.put_void()), S_OK);
    Com<ITypeInfo> classInfo;
    ASSERT_EQ(provider->GetClassInfo(classInfo.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualCLSID(attr->guid, CLSID_Search));
    classInfo->ReleaseTypeAttr(attr);
    EXPECT_EQ(SearchAndCount(search.get(), tree.root()), 2);

    // Late bound, by name.
    Com<IDispatch> dispatch;
    ASSERT_EQ(search->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"SearchFiles");
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 0x60030001);
    Bstr path = NewText(tree.root()), pattern = NewText(L"b.*");
    VARIANT args[2];  // in reverse order
    V_VT(&args[0]) = VT_BSTR;
    V_BSTR(&args[0]) = pattern.get();
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = path.get();
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                               nullptr, nullptr),
              S_OK);

    // The type library, found through the context.
    Com<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_Vantor, 5, 0, 0, library.put()), S_OK);
    Com<ITypeInfo> info;
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID__File, info.put()), S_OK);
  }
  // Outside the context, nothing again.
  ExpectNothingRegistered();
}

// A Search made in this apartment and called from another one, through the type-library marshaler
// that the manifest names for its interfaces.
TEST(RegistrationFree, ASearchCrossesApartments) {
  ActivationContext context;
  ASSERT_TRUE(context.valid());
  Activation activation(context.get());
  TempTree tree;
  tree.File(L"one.txt", 1, 0);
  Com<_Search> search;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search, search.put_void()),
      S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__Search, search.get(), &stream), S_OK);

  HRESULT unmarshaled = E_FAIL;
  LONG count = -1;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    CoInitialize(nullptr);
    {
      Activation inWorker(context.get());
      Com<_Search> proxy;
      unmarshaled = CoGetInterfaceAndReleaseStream(stream, IID__Search, proxy.put_void());
      if (SUCCEEDED(unmarshaled)) count = SearchAndCount(proxy.get(), tree.root());
    }
    CoUninitialize();
    done = true;
  });
  // This apartment serves the worker's calls until it is through.
  const DWORD deadline = GetTickCount() + 30000;
  while (!done && GetTickCount() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  worker.join();
  EXPECT_EQ(unmarshaled, S_OK);
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace vantor::wintest
