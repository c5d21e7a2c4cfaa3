// Owners of the handles the component and its clients pass across the automation boundary, each
// a one-line alias of the one owner template (runtime/owner.h).
#pragma once

#include <windows.h>
// (first: the headers below need it)

#include <oleauto.h>
#include <unknwn.h>

#include "runtime/owner.h"

namespace vantor::com {

// A counted interface pointer: one reference, released once.
template <class Interface>
struct ReleasedBy {
  using Handle = Interface*;
  static Handle None() noexcept { return nullptr; }
  static bool IsNone(Handle p) noexcept { return p == nullptr; }
  static void Close(Handle p) noexcept { p->Release(); }
};

// A VARIANT, cleared once (a VARIANT that holds nothing is VT_EMPTY).
struct ClearedVariant {
  using Handle = VARIANT;
  static Handle None() noexcept {
    VARIANT empty;
    VariantInit(&empty);
    return empty;
  }
  static bool IsNone(const Handle& v) noexcept { return V_VT(&v) == VT_EMPTY; }
  static void Close(Handle& v) noexcept { VariantClear(&v); }
};

template <class Interface>
using Com = Owner<ReleasedBy<Interface>>;
using Bstr = Owner<ClosedBy<BSTR, SysFreeString>>;
using VariantOwner = Owner<ClearedVariant>;
using KeyOwner = Owner<ClosedBy<HKEY, RegCloseKey>>;

}  // namespace vantor::com
