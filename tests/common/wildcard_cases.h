// Patterns and names as the Windows find reads them, for the native matcher and for the
// platform's own find under Wine. Names are valid Windows names, none two of them equal ignoring
// case, so that one folder can hold them all. `wine`: Wine 8's FindFirstFileA gives the same
// answer (it drops trailing dots before matching and reads "<", ">" and "\"" literally).
#pragma once

namespace vantor::testing {

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
  bool wine;
};

inline constexpr WildcardCase kWildcardCases[] = {
    {"*.*", "README", true, true},
    {"*.*", "a.b.c", true, true},
    {"*", "a.b.c", true, true},
    {"*.txt", "a.txt", true, true},
    {"*.txt", "b.TXT", true, true},
    {"*.TXT", "a.txt", true, true},
    {"*.txt", "a.txt.gz", false, true},
    {"*.txt", "txt", false, true},
    {"*.txt", "x.txt.txt", true, true},
    {"a?c", "abc", true, true},
    {"a?c", "ac", false, true},
    {"*a*b", "xxaxxb", true, true},
    {"*a*b", "xxaxxbx", false, true},
    {"readme.txt", "README.TXT", true, true},
    {"*.md", ".md", true, true},
    {"a*", "a", true, true},
    // A pattern that ends in a dot: names without an extension.
    {"*.", "README", true, true},
    {"*.", "a.txt", false, false},
    {"a*.", "abc", true, true},
    {"a*.", "abc.txt", false, false},
    {"??.", "x", true, false},
    {"??.", "xy", true, true},
    {"??.", "xyz", false, true},
    {"??.", "x.y", false, true},
    // "?" takes one character, or none at a dot or at the end.
    {"a?", "a", true, false},
    {"a??.txt", "a.txt", true, false},
    {"a??.txt", "ab.txt", true, false},
    {"a??.txt", "abc.txt", true, true},
    {"a??.txt", "abcd.txt", false, true},
    // A dot before "*" or "?" is a dot, or the end of the name.
    {"a.*", "a", true, true},
    {"a.*", "a.b", true, true},
    {"a.*", "ab", false, true},
    {"a.?", "a", true, false},
    // Trailing dots and spaces are dropped.
    {"name.txt.", "name.txt", true, true},
    {"name.txt ", "name.txt", true, true},
    {"name.txt. .", "name.txt", true, true},
    // The platform's own wildcards, written as such.
    {"b<", "bcd", true, false},
    {"b<", "bcd.e", false, true},
    {"<c", "a.b.c", true, false},  // "<" takes the last dot too
    {"<<", "a.b.c", true, false},  // the second "<" takes what follows the last dot
    {"<<.", "a.txt", true, false},
    {"a>c", "abc", true, true},
    {"k\"*", "k", true, false},
    {"k\"*", "k.z", true, false},
    {"k\"*", "kz", false, true},
};

}  // namespace vantor::testing
