// One owner for every kind of handle: it holds one handle, closes it once when it goes or is
// reset, and can be moved but not copied. A kind of handle is described by a small traits type
// (the handle's type, its "none" value and how to close it); each owner is then a one-line alias,
// such as `using KeyOwner = Owner<ClosedBy<HKEY, RegCloseKey>>;` beside the code that opens them.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace vantor {

template <class Traits>
class Owner {
 public:
  using Handle = typename Traits::Handle;

  Owner() noexcept = default;
  explicit Owner(Handle handle) noexcept : handle_(std::move(handle)) {}
  Owner(Owner&& other) noexcept : handle_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { Close(); }

  const Handle& get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return !Traits::IsNone(handle_); }
  auto operator->() const noexcept { return handle_; }

  // Gives the handle up without closing it.
  Handle release() noexcept { return std::exchange(handle_, Traits::None()); }
  // Closes the handle held, if any, and holds `handle` instead.
  void reset(Handle handle = Traits::None()) noexcept {
    Close();
    handle_ = std::move(handle);
  }
  // For a function that hands out a handle through a pointer: closes the one held first.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }
  // The same, for the functions that take an untyped pointer (an interface pointer's owner).
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  void Close() noexcept {
    if (!Traits::IsNone(handle_)) Traits::Close(handle_);
    handle_ = Traits::None();
  }
  Handle handle_ = Traits::None();
};

// The common kind: a handle that is none when it equals `kNone` (by default its zero value) and
// is closed by passing it to `close`; the result of `close` is not looked at.
template <class H, auto close, auto kNone = H{}>
struct ClosedBy {
  using Handle = H;
  static Handle None() noexcept {
    if constexpr (std::is_pointer_v<Handle> && std::is_integral_v<decltype(kNone)>)
      return reinterpret_cast<Handle>(static_cast<std::intptr_t>(kNone));  // INVALID_HANDLE_VALUE
    else
      return static_cast<Handle>(kNone);
  }
  static bool IsNone(const Handle& handle) noexcept { return handle == None(); }
  static void Close(Handle& handle) noexcept { close(handle); }
};

// A handle that is closed through the interface it came from (a platform seam that tests replace):
// the owner holds the interface with the handle. None when the handle is its zero value.
template <class Api, class H, void (Api::*close)(H)>
struct ClosedThrough {
  struct Handle {
    Api* api = nullptr;
    H value{};
  };
  static Handle None() noexcept { return {}; }
  static bool IsNone(const Handle& handle) noexcept { return !handle.value; }
  static void Close(Handle& handle) noexcept { (handle.api->*close)(handle.value); }
};

}  // namespace vantor
