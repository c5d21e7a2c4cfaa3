// Matches every name of a list against one regular expression with PCRE2 (its JIT) or RE2, the
// two libraries vantor-find could take for --regex, so that bench/regex can time them side by
// side on the same names. The names are read once (NUL-ended, as `find -printf '%f\0'` writes
// them) and matched PASSES times; the count of matches is printed, so that the two can be seen
// to agree.
// Usage: regex_engines pcre2|re2 REGEX NAMES_FILE PASSES [-i]
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: regex_engines pcre2|re2 REGEX NAMES_FILE PASSES [-i]\n");
    return 2;
  }
  const std::string engine = argv[1];
  const std::string regex = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    if (end == std::string::npos) break;
    names.emplace_back(all.data() + at, end - at);
    at = end + 1;
  }
  const int passes = std::atoi(argv[4]);
  const bool caseless = argc > 5 && std::strcmp(argv[5], "-i") == 0;
  std::size_t matches = 0;
  if (engine == "pcre2") {
    int error;
    PCRE2_SIZE offset;
    pcre2_code* code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0), &error,
        &offset, nullptr);
    if (!code || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) return 1;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    for (int pass = 0; pass < passes; ++pass)
      for (std::string_view name : names)
        matches += pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                                   0, data, nullptr) >= 0;
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  } else if (engine == "re2") {
    RE2::Options options;
    options.set_case_sensitive(!caseless);
    options.set_log_errors(false);
    const RE2 re(regex, options);
    if (!re.ok()) return 1;
    for (int pass = 0; pass < passes; ++pass)
      for (std::string_view name : names) matches += RE2::PartialMatch(name, re);
  } else {
    return 2;
  }
  std::printf("%zu names, %zu matches in %d passes\n", names.size(), matches, passes);
  return 0;
}
