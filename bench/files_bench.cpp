// Files at scale: Add, Item by position and by key, Remove of the first element until empty, and
// enumeration, at 10,000, 100,000 and 1,000,000 elements; with --memory, the heap bytes per
// result at a million.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <random>

#include <vantor/files.h>

namespace {

using vantor::Decimal;
using vantor::Files;
using vantor::Ref;
using vantor::Text;
using vantor::Variant;

// Ends in a slash because names and numbered subfolders are appended to it directly.
const Text kFolder = u"/srv/projects/vantor/documents/reports/2026/";

// The number is not padded, so lengths vary: 0 gives a name of 22 characters, 999999 one of 27.
Text NameOf(std::int64_t i) { return u"quarterly-report-" + Decimal(i) + u".txt"; }

// Element i lands at position i + 1. With `keyed` the keys run from k0 to k(n - 1); otherwise the
// key is empty, which means no key.
Ref<Files> Filled(std::int64_t n, bool keyed) {
  auto files = Files::Create();
  for (std::int64_t i = 0; i < n; ++i)
    files->Add(kFolder + NameOf(i), keyed ? u"k" + Decimal(i) : Text());
  return files;
}

void BM_Add(benchmark::State& state) {
  for (auto _ : state) {
    // The collection is built and destroyed within each iteration, so the time includes making the
    // texts and freeing everything, not just Add.
    auto files = Filled(state.range(0), false);
    benchmark::DoNotOptimize(files.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ItemByPosition(benchmark::State& state) {
  auto files = Filled(state.range(0), false);
  // A fixed seed gives every run the same sequence of positions. Drawing the number happens inside
  // the timed loop and is part of the result.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> pick(1, state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(files->Item(Variant::Number(static_cast<double>(pick(random)))));
  state.SetItemsProcessed(state.iterations());
}

// As a script's "For i = 1 To Count" walks it.
void BM_ItemByPositionInOrder(benchmark::State& state) {
  auto files = Filled(state.range(0), false);
  std::int64_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(files->Item(Variant::Number(static_cast<double>(next + 1))));
    // Wraps after the last element: at 10,000, next goes from 9,999 back to 0, so position 10,000
    // is followed by position 1.
    next = next + 1 == state.range(0) ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ItemByKey(benchmark::State& state) {
  auto files = Filled(state.range(0), true);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> pick(0, state.range(0) - 1);
  std::vector<Variant> keys;
  // Keys are prepared before timing starts, so building their text costs nothing in the loop. They
  // are stored with a small k and asked for with a capital K, so each lookup relies on keys
  // ignoring case.
  for (int i = 0; i < 4096; ++i) keys.push_back(Variant::String(u"K" + Decimal(pick(random))));
  std::size_t next = 0;
  // The mask works as a remainder because 4096 is a power of two: 4096 & 4095 is 0, back to the
  // first key.
  for (auto _ : state) benchmark::DoNotOptimize(files->Item(keys[next++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}

void BM_RemoveFirstUntilEmpty(benchmark::State& state) {
  for (auto _ : state) {
    // Refilling is kept off the clock, since each iteration uses up its collection.
    state.PauseTiming();
    auto files = Filled(state.range(0), false);
    state.ResumeTiming();
    const Variant first = Variant::Number(1);
    while (files->Count() > 0) files->Remove(first);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Enumerate(benchmark::State& state) {
  auto files = Filled(state.range(0), false);
  for (auto _ : state) {
    // An enumerator runs through once, so each iteration needs a new one; Next gives null at the
    // end.
    auto walk = files->NewEnum();
    while (auto file = walk->Next()) benchmark::DoNotOptimize(file.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Add)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemByPosition)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_ItemByPositionInOrder)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_ItemByKey)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_RemoveFirstUntilEmpty)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enumerate)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A million results as a search leaves them: all three texts set.
int MeasureMemory() {
  const std::int64_t n = 1000000;
  // Read before the collection exists and again while it is still alive; the difference is what
  // the results hold.
  const std::size_t before = mallinfo2().uordblks;
  auto files = Files::Create();
  std::size_t textBytes = 0;
  // As a search fills them: a thousand files a folder, which share their folder's path.
  std::shared_ptr<const Text> folder;
  for (std::int64_t i = 0; i < n; ++i) {
    // Results 0 to 999 share folder 0, and 1000 starts folder 1. The first pass always enters
    // here, so `folder` is set before it is used.
    if (i % 1000 == 0) folder = std::make_shared<const Text>(kFolder + Decimal(i / 1000) + u"/");
    const Text name = NameOf(i);
    Text full;
    // Room for the whole path at once keeps the appends from growing the buffer in steps, whose
    // slack would distort the figure.
    full.reserve(folder->size() + name.size());
    full.append(*folder).append(name);
    auto file = files->Add(std::move(full));
    file->SetFileName(name);
    file->SetFilePath(folder);
    // The full name holds folder and name, and the other two texts repeat them, at two bytes a
    // unit. The shared folder counts for every result as if each had its own copy: for i = 0, (22
    // + 46 + 46 + 22) * 2 = 272.
    textBytes += (name.size() + folder->size() + folder->size() + name.size()) * 2;
  }
  const std::size_t after = mallinfo2().uordblks;
  const double perResult = static_cast<double>(after - before) / n;
  const double texts = static_cast<double>(textBytes) / n;
  // The goal is only printed for comparison; the exit code is 0 whether or not it is met.
  std::printf(
      "memory: %.0f heap bytes per result at a million; its three texts take %.0f bytes in "
      "UTF-16; the goal is at most %.0f\n",
      perResult, texts, 2 * texts + 64);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the sole argument; other command lines go to the benchmark library.
  if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) return MeasureMemory();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
