// Files.Add, Item and Remove with any position-or-key values, against a plain model.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vantor/error.h>
#include <vantor/files.h>

namespace {

// Runs the input as a series of Add, Item and Remove calls on a real collection and on a vector
// that mirrors it, aborting at the first difference. Each round decodes an operation and an index,
// asks the model for the outcome, then makes the real call. The model changes only after that call
// succeeds and passes its checks, so both stay in step for later rounds.
struct Model {
  std::vector<std::pair<vantor::Text, vantor::Text>> items;  // full name, folded key

  long Find(const vantor::Variant& index) const {  // zero-based slot, or the error number
    switch (index.kind) {
      case vantor::Variant::Kind::kNumber: {
        // Halves round to even in the default rounding mode: 2.5 becomes position 2, so slot 1,
        // while 0.5 becomes 0 and gives -9.
        const double position = std::nearbyint(index.number);
        // Written as a negated range so that NaN fails it too and never reaches the cast.
        if (!(position >= 1 && position <= static_cast<double>(items.size()))) return -9;
        return static_cast<long>(position) - 1;
      }
      case vantor::Variant::Kind::kText: {
        const vantor::Text key = vantor::FoldCase(index.text);
        for (std::size_t i = 0; i < items.size(); ++i)
          if (!key.empty() && items[i].second == key) return static_cast<long>(i);
        return -5;
      }
      default:
        return -13;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto files = vantor::Files::Create();
  Model model;
  std::size_t at = 0;
  // Past the end it yields 0, so a round cut short still completes; the loop ends because each
  // round takes at least the op byte.
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  int serial = 0;
  while (at < size) {
    const std::uint8_t op = next();
    vantor::Variant index;
    switch (next() % 5) {
      case 0: {
        double number;
        std::uint8_t raw[8] = {};
        for (auto& b : raw) b = next();
        std::memcpy(&number, raw, 8);
        index = vantor::Variant::Number(number);
        break;
      }
      case 1:
        index = vantor::Variant::Number(next() % 40 + (next() % 4) * 0.25);
        break;
      case 2:
        index = vantor::Variant::String(vantor::Text(1, static_cast<char16_t>(u'a' + next() % 6)));
        break;
      case 3:
        index = vantor::Variant::String(vantor::Text(1, static_cast<char16_t>(u'A' + next() % 6)));
        break;
      default:
        index = next() % 2 ? vantor::Variant::Null() : vantor::Variant();
    }
    const long expected = model.Find(index);
    if (op % 3 == 0) {
      const vantor::Text name = vantor::Decimal(++serial);
      const vantor::Text key =
          index.kind == vantor::Variant::Kind::kText ? index.text : vantor::Text();
      // A number index can find a slot too, but Add then gets an empty key, which clashes with
      // nothing.
      const bool duplicate = !key.empty() && expected >= 0;
      try {
        auto file = files->Add(name, key);
        if (duplicate || file->FileNameFull() != name) std::abort();
        model.items.emplace_back(name, vantor::FoldCase(key));
      } catch (const vantor::Error& error) {
        if (!duplicate || error.number() != 457) std::abort();
      }
    } else {
      const bool remove = op % 3 == 2;
      try {
        vantor::Ref<vantor::File> found;
        if (remove)
          files->Remove(index);
        else
          found = files->Item(index);
        if (expected < 0) std::abort();
        if (!remove && found->FileNameFull() != model.items[expected].first) std::abort();
        if (remove) model.items.erase(model.items.begin() + expected);
      } catch (const vantor::Error& error) {
        // A negative slot is the error number negated: -9 must arrive as error 9.
        if (expected >= 0 || error.number() != -expected) std::abort();
      }
    }
    if (files->Count() != static_cast<std::int32_t>(model.items.size())) std::abort();
  }
  // Enumeration must follow the order of adding, also after removals, then give null.
  auto walk = files->NewEnum();
  for (const auto& item : model.items) {
    auto file = walk->Next();
    if (!file || file->FileNameFull() != item.first) std::abort();
  }
  if (walk->Next()) std::abort();
  return 0;
}
