// The position-or-key argument of the ordered collection: the part of the automation run time's
// tagged value that the collection reads.
#pragma once

#include <vantor/text.h>

namespace vantor {

struct Variant {
  enum class Kind { kEmpty, kNull, kNumber, kText, kObject };

  Kind kind = Kind::kEmpty;
  double number = 0;
  Text text;

  static Variant Number(double value) { return {Kind::kNumber, value, {}}; }
  static Variant String(Text value) { return {Kind::kText, 0, std::move(value)}; }
  static Variant Null() { return {Kind::kNull, 0, {}}; }
  static Variant AnObject() { return {Kind::kObject, 0, {}}; }
};

}  // namespace vantor
