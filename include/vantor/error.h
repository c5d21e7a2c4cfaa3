// The failure type: every failure inside the component is an Error carrying a run-time error
// number (or a negative automation status code) and its description.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vantor {

class Error : public std::exception {
 public:
  Error(std::int32_t number, std::u16string description);

  std::int32_t number() const noexcept { return number_; }
  const std::u16string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::int32_t number_;
  std::u16string description_;
  std::string what_;
};

// Run-time error numbers the component raises itself.
namespace errors {
inline constexpr std::int32_t kInvalidProcedureCall = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kInternalError = 51;
inline constexpr std::int32_t kDuplicateKey = 457;
}  // namespace errors

// The standard description of a run-time error number; empty for numbers we do not know.
std::u16string ErrorDescription(std::int32_t number);
// The same, without asking the heap for anything: a report of running out of memory needs it
// when the Error in flight could only be built without its description.
std::u16string_view StandardDescription(std::int32_t number) noexcept;
// The error's own description, or the standard one of its number when it has none.
std::u16string_view DescriptionOf(const Error& error) noexcept;

// Throws Error(number, ErrorDescription(number)).
[[noreturn]] void Raise(std::int32_t number);

// Turns whatever is in flight inside a catch block into an Error: an Error stays as it is,
// memory exhaustion becomes 7 "Out of memory", anything else 51 "Internal error".
Error CurrentError() noexcept;

}  // namespace vantor
