/*
 * Turns error numbers into exceptions, and the exception in flight back into an Error. Raise
 * throws a number with its standard text; a catch block calls CurrentError, which gives an Error
 * for any exception type. When memory is too short for the text, the Error goes without, and
 * DescriptionOf supplies it from static literals.
 */
#include <vantor/error.h>

#include <new>

#include <vantor/text.h>

namespace vantor {

Error::Error(std::int32_t number, std::u16string description)
    : number_(number), description_(std::move(description)) {
  try {
    what_ = std::to_string(number_) + " - " + ToUtf8(description_);
  } catch (...) {
    // what() is a convenience for debuggers; the number and description are what count.
  }
}

// The views point at literals, so they need no memory and cannot dangle; an unlisted number gives
// an empty view.
std::u16string_view StandardDescription(std::int32_t number) noexcept {
  switch (number) {
    case errors::kInvalidProcedureCall:
      return u"Invalid procedure call or argument";
    case errors::kOverflow:
      return u"Overflow";
    case errors::kOutOfMemory:
      return u"Out of memory";
    case errors::kSubscriptOutOfRange:
      return u"Subscript out of range";
    case errors::kTypeMismatch:
      return u"Type mismatch";
    case errors::kInternalError:
      return u"Internal error";
    case errors::kDuplicateKey:
      return u"This key is already associated with an element of this collection";
    default:
      return {};
  }
}

std::u16string ErrorDescription(std::int32_t number) {
  return std::u16string(StandardDescription(number));
}

// The view may point into `error`, so it must not outlive it.
std::u16string_view DescriptionOf(const Error& error) noexcept {
  return error.description().empty() ? StandardDescription(error.number())
                                     : std::u16string_view(error.description());
}

void Raise(std::int32_t number) { throw Error(number, ErrorDescription(number)); }

Error CurrentError() noexcept {
  // Building an Error may itself run out of memory; the fallbacks then carry no description.
  try {
    // Rethrows the exception being handled to sort it by type; with none being handled this
    // terminates the program.
    throw;
  } catch (const Error& error) {
    try {
      return error;
    } catch (...) {
      return Error(error.number(), {});
    }
  } catch (const std::bad_alloc&) {
  } catch (...) {
    try {
      return Error(errors::kInternalError, ErrorDescription(errors::kInternalError));
    } catch (...) {
      return Error(errors::kInternalError, {});
    }
  }
  try {
    return Error(errors::kOutOfMemory, ErrorDescription(errors::kOutOfMemory));
  } catch (...) {
    return Error(errors::kOutOfMemory, {});
  }
}

}  // namespace vantor
