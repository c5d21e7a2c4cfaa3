// The ignore rules of one list, against git's own cases: the wildcard table of git's wildmatch
// tests (t3070), the examples of the gitignore documentation and the single-file cases of git's
// check-ignore tests (t0008). Each case names a relative path; the last part is the entry. And
// where the user's global excludes file is: the reading of git's config files (each case's
// value as `git config -f FILE core.excludesFile` gives it).
#include "platform/posix/ignore_rules.h"

#include "platform/posix/ignore_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace vantor::platform::posix {
namespace {

using V = IgnoreVerdict;

// git's t3070-wildmatch.sh: pattern, text, and the verdicts of wildmatch with WM_PATHNAME (the
// matching of path rules) and without (that of name rules).
struct GlobCase {
  // Each backslash is doubled for C++, so the row "f\\\\oo" holds the pattern f\\oo, where one
  // backslash escapes the other: it matches the text f\oo.
  const char* pattern;
  const char* text;
  bool pathname;
  bool plain;
};
// In a class, "]" right after "[" or "[!" is a member, so "a[]b" is never closed and matches
// nothing, not even itself. A "-" that cannot form a range is a member too: "[a-e-n]" holds a to
// e, "-" and n, but not j. Ranges go by byte value: "[--A]" runs from "-" to "A" and so takes in
// "5". One unknown name, as in "[:spaci:]", spoils its whole class, even for a "1" that
// "[:digit:]" would accept. A pattern ending in a lone backslash matches nothing.
const GlobCase kGitWildmatchCases[] = {
    {"foo", "foo", true, true},
    {"bar", "foo", false, false},
    {"", "", true, true},
    {"???", "foo", true, true},
    {"??", "foo", false, false},
    {"*", "foo", true, true},
    {"f*", "foo", true, true},
    {"*f", "foo", false, false},
    {"*foo*", "foo", true, true},
    {"*ob*a*r*", "foobar", true, true},
    {"*ab", "aaaaaaabababab", true, true},
    {"foo\\*", "foo*", true, true},
    {"foo\\*bar", "foobar", false, false},
    {"f\\\\oo", "f\\oo", true, true},
    {"foo\\", "foo\\", false, false},
    {"*[al]?", "ball", true, true},
    {"[ten]", "ten", false, false},
    {"**[!te]", "ten", true, true},
    {"**[!ten]", "ten", false, false},
    {"t[a-g]n", "ten", true, true},
    {"t[!a-g]n", "ten", false, false},
    {"t[!a-g]n", "ton", true, true},
    {"t[^a-g]n", "ton", true, true},
    {"a[]]b", "a]b", true, true},
    {"a[]-]b", "a-b", true, true},
    {"a[]-]b", "a]b", true, true},
    {"a[]-]b", "aab", false, false},
    {"a[]a-]b", "aab", true, true},
    {"]", "]", true, true},
    {"foo*bar", "foo/baz/bar", false, true},
    {"foo**bar", "foo/baz/bar", false, true},
    {"foo**bar", "foobazbar", true, true},
    {"foo/**/bar", "foo/baz/bar", true, true},
    {"foo/**/**/bar", "foo/baz/bar", true, false},
    {"foo/**/bar", "foo/b/a/z/bar", true, true},
    {"foo/**/**/bar", "foo/b/a/z/bar", true, true},
    {"foo/**/bar", "foo/bar", true, false},
    {"foo/**/**/bar", "foo/bar", true, false},
    {"foo?bar", "foo/bar", false, true},
    {"foo[/]bar", "foo/bar", false, true},
    {"foo[^a-z]bar", "foo/bar", false, true},
    {"f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo/bar", false, true},
    {"f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo-bar", true, true},
    {"**/foo", "foo", true, false},
    {"**/foo", "XXX/foo", true, true},
    {"**/foo", "bar/baz/foo", true, true},
    {"*/foo", "bar/baz/foo", false, true},
    {"**/bar*", "foo/bar/baz", false, true},
    {"**/bar/*", "deep/foo/bar/baz", true, true},
    {"**/bar/*", "deep/foo/bar/baz/", false, true},
    {"**/bar/**", "deep/foo/bar/baz/", true, true},
    {"**/bar/*", "deep/foo/bar", false, false},
    {"**/bar/**", "deep/foo/bar/", true, true},
    {"**/bar**", "foo/bar/baz", false, true},
    {"*/bar/**", "foo/bar/baz/x", true, true},
    {"*/bar/**", "deep/foo/bar/baz/x", false, true},
    {"**/bar/*/*", "deep/foo/bar/baz/x", true, true},
    {"a[c-c]st", "acrt", false, false},
    {"a[c-c]rt", "acrt", true, true},
    {"[!]-]", "]", false, false},
    {"[!]-]", "a", true, true},
    {"\\", "", false, false},
    {"\\", "\\", false, false},
    {"*/\\", "XXX/\\", false, false},
    {"*/\\\\", "XXX/\\", true, true},
    {"foo", "foo", true, true},
    {"@foo", "@foo", true, true},
    {"@foo", "foo", false, false},
    {"\\[ab]", "[ab]", true, true},
    {"[[]ab]", "[ab]", true, true},
    {"[[:]ab]", "[ab]", true, true},
    {"[[::]ab]", "[ab]", false, false},
    {"[[:digit]ab]", "[ab]", true, true},
    {"[\\[:]ab]", "[ab]", true, true},
    {"\\??\\?b", "?a?b", true, true},
    {"\\a\\b\\c", "abc", true, true},
    {"", "foo", false, false},
    {"**/t[o]", "foo/bar/baz/to", true, true},
    {"[[:alpha:]][[:digit:]][[:upper:]]", "a1B", true, true},
    {"[[:digit:][:upper:][:space:]]", "a", false, false},
    {"[[:digit:][:upper:][:space:]]", "A", true, true},
    {"[[:digit:][:upper:][:space:]]", "1", true, true},
    {"[[:digit:][:upper:][:spaci:]]", "1", false, false},
    {"[[:digit:][:upper:][:space:]]", " ", true, true},
    {"[[:digit:][:upper:][:space:]]", ".", false, false},
    {"[[:digit:][:punct:][:space:]]", ".", true, true},
    {"[[:xdigit:]]", "5", true, true},
    {"[[:xdigit:]]", "f", true, true},
    {"[[:xdigit:]]", "D", true, true},
    {"[[:alnum:][:alpha:][:blank:][:cntrl:][:digit:][:graph:][:lower:][:print:][:punct:][:space:][:"
     "upper:][:xdigit:]]",
     "_", true, true},
    {"[^[:alnum:][:alpha:][:blank:][:cntrl:][:digit:][:lower:][:space:][:upper:][:xdigit:]]", ".",
     true, true},
    {"[a-c[:digit:]x-z]", "5", true, true},
    {"[a-c[:digit:]x-z]", "b", true, true},
    {"[a-c[:digit:]x-z]", "y", true, true},
    {"[a-c[:digit:]x-z]", "q", false, false},
    {"[\\\\-^]", "]", true, true},
    {"[\\\\-^]", "[", false, false},
    {"[\\-_]", "-", true, true},
    {"[\\]]", "]", true, true},
    {"[\\]]", "\\]", false, false},
    {"[\\]]", "\\", false, false},
    {"a[]b", "ab", false, false},
    {"a[]b", "a[]b", false, false},
    {"ab[", "ab[", false, false},
    {"[!", "ab", false, false},
    {"[-", "ab", false, false},
    {"[-]", "-", true, true},
    {"[a-", "-", false, false},
    {"[!a-", "-", false, false},
    {"[--A]", "-", true, true},
    {"[--A]", "5", true, true},
    {"[ --]", " ", true, true},
    {"[ --]", "$", true, true},
    {"[ --]", "-", true, true},
    {"[ --]", "0", false, false},
    {"[---]", "-", true, true},
    {"[------]", "-", true, true},
    {"[a-e-n]", "j", false, false},
    {"[a-e-n]", "-", true, true},
    {"[!------]", "a", true, true},
    {"[]-a]", "[", false, false},
    {"[]-a]", "^", true, true},
    {"[!]-a]", "^", false, false},
    {"[!]-a]", "[", true, true},
    {"[a^bc]", "^", true, true},
    {"[a-]b]", "-b]", true, true},
    {"[\\]", "\\", false, false},
    {"[\\\\]", "\\", true, true},
    {"[!\\\\]", "\\", false, false},
    {"[A-\\\\]", "G", true, true},
    {"b*a", "aaabbb", false, false},
    {"*ba*", "aabcaa", false, false},
    {"[,]", ",", true, true},
    {"[\\\\,]", ",", true, true},
    {"[\\\\,]", "\\", true, true},
    {"[,-.]", "-", true, true},
    {"[,-.]", "+", false, false},
    {"[,-.]", "-.]", false, false},
    {"[\\1-\\3]", "2", true, true},
    {"[\\1-\\3]", "3", true, true},
    {"[\\1-\\3]", "4", false, false},
    {"[[-\\]]", "\\", true, true},
    {"[[-\\]]", "[", true, true},
    {"[[-\\]]", "]", true, true},
    {"[[-\\]]", "-", false, false},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1",
     true, true},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-X-70-iso8859-1",
     false, false},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-/-70-iso8859-1",
     false, false},
    {"XXX/*/*/*/*/*/*/12/*/*/*/m/*/*/*",
     "XXX/adobe/courier/bold/o/normal//12/120/75/75/m/70/iso8859/1", true, true},
    {"XXX/*/*/*/*/*/*/12/*/*/*/m/*/*/*",
     "XXX/adobe/courier/bold/o/normal//12/120/75/75/X/70/iso8859/1", false, false},
    {"**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txt", true, true},
    {"**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txtz", false, false},
    {"*/*/*", "foo", false, false},
    {"*/*/*", "foo/bar", false, false},
    {"*/*/*", "foo/bba/arr", true, true},
    {"*/*/*", "foo/bb/aa/rr", false, true},
    {"**/**/**", "foo/bb/aa/rr", true, true},
    {"*X*i", "abcXdefXghi", true, true},
    {"*X*i", "ab/cXd/efXg/hi", false, true},
    {"*/*X*/*/*i", "ab/cXd/efXg/hi", true, true},
    {"**/*X*/**/*i", "ab/cXd/efXg/hi", true, true},
    {"fo", "foo", false, false},
    {"foo/bar", "foo/bar", true, true},
    {"foo/*", "foo/bar", true, true},
    {"foo/*", "foo/bba/arr", false, true},
    {"foo/**", "foo/bba/arr", true, true},
    {"foo*", "foo/bba/arr", false, true},
    {"foo**", "foo/bba/arr", false, true},
    {"foo/*arr", "foo/bba/arr", false, true},
    {"foo/**arr", "foo/bba/arr", false, true},
    {"foo/*z", "foo/bba/arr", false, false},
    {"foo/**z", "foo/bba/arr", false, false},
    {"foo?bar", "foo/bar", false, true},
    {"foo[/]bar", "foo/bar", false, true},
    {"foo[^a-z]bar", "foo/bar", false, true},
    {"*Xg*i", "ab/cXd/efXg/hi", false, true},
    {"[A-Z]", "a", false, false},
    {"[A-Z]", "A", true, true},
    {"[a-z]", "A", false, false},
    {"[a-z]", "a", true, true},
    {"[[:upper:]]", "a", false, false},
    {"[[:upper:]]", "A", true, true},
    {"[[:lower:]]", "A", false, false},
    {"[[:lower:]]", "a", true, true},
    {"[B-Za]", "A", false, false},
    {"[B-Za]", "a", true, true},
    {"[B-a]", "A", false, false},
    {"[B-a]", "a", true, true},
    {"[Z-y]", "z", false, false},
    {"[Z-y]", "Z", true, true},
};

// Runs each row twice with only the last argument changed. The two verdicts can differ only where
// a slash is in the pattern or the text.
TEST(GlobMatch, MatchesAsGitsWildmatchTests) {
  for (const GlobCase& c : kGitWildmatchCases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.text, true), c.pathname)
        << "'" << c.pattern << "' vs '" << c.text << "' with paths";
    EXPECT_EQ(GlobMatch(c.pattern, c.text, false), c.plain)
        << "'" << c.pattern << "' vs '" << c.text << "' without";
  }
}

// Patterns on which a backtracking matcher tries every way to share the text among the stars:
// each costs at most its tokens times the text's bytes here.
TEST(GlobMatch, CostsNoMoreThanPatternTimesText) {
  // No clock is read here: a matcher that tried every split would simply not come to an end in
  // useful time. The text has no "b", so a pattern ending in one can be refused only after the
  // stars have had their chance.
  const std::string text(4000, 'a');
  std::string stars, folders, path;
  // 60 stars, each free to take any number of the 4000 letters. With the final "b" that is 121
  // tokens, so the bound is about 484,000 steps.
  for (int i = 0; i < 60; ++i) stars += "*a";
  for (int i = 0; i < 40; ++i) folders += "**/*/";
  for (int i = 0; i < 60; ++i) path += "a/";
  EXPECT_FALSE(GlobMatch(stars + "b", text, true));
  EXPECT_FALSE(GlobMatch("**/" + stars + "b", text + "/" + text, true));
  EXPECT_TRUE(GlobMatch(stars, text, true));
  EXPECT_FALSE(GlobMatch(folders + "b", path + "a", true));
  EXPECT_TRUE(GlobMatch(folders + "a", path + "a", true));
}

struct RuleCase {
  // A view and not a C string, so that a row can hold a NUL within its text, as the one with
  // "a\0b" and length 3 does.
  std::string_view rules;  // the text of the file
  // Written without a slash at either end, also for a folder, which only isFolder tells from a
  // file.
  const char* path;        // relative to its folder
  bool isFolder;
  // The last rule that matches decides: kIgnored for a plain one, kIncluded for one with "!".
  // Where no rule matches it is kUndecided, which is not the same as kIncluded.
  V verdict;
};

// Works out what Match wants besides the path: where its last part begins and how many parts it
// has. For "a/b/c" these are 4 and 3, for "foo" they are 0 and 1. Only the path itself is judged;
// nothing here asks about the folders above it.
V Verdict(const IgnoreList& list, std::string_view path, bool isFolder) {
  const std::size_t slash = path.rfind('/');
  // One part more than there are slashes. A trailing slash would count an empty part, which is why
  // the cases have none.
  const auto parts = static_cast<std::size_t>(1 + std::count(path.begin(), path.end(), '/'));
  return list.Match(path, slash == std::string_view::npos ? 0 : slash + 1, parts, isFolder);
}

// Takes a pair of pointers because the tables differ in length. A failed row is reported with its
// rules and path, and the rows after it still run.
void ExpectCases(const RuleCase* begin, const RuleCase* end) {
  for (const RuleCase* c = begin; c != end; ++c) {
    // A new list for each row, so that no rule of an earlier row can decide this one.
    IgnoreList list;
    list.Add(c->rules);
    EXPECT_EQ(Verdict(list, c->path, c->isFolder), c->verdict)
        << "rules \"" << c->rules << "\", " << (c->isFolder ? "folder " : "file ") << c->path;
  }
}

TEST(IgnoreList, FollowsTheGitignoreDocumentation) {
  const RuleCase cases[] = {
      // A name at any depth; anchored by a leading slash.
      {"hello.*", "hello.txt", false, V::kIgnored},
      {"hello.*", "a/hello.java", false, V::kIgnored},
      {"/hello.*", "hello.c", false, V::kIgnored},
      {"/hello.*", "a/hello.java", false, V::kUndecided},
      // A trailing slash: folders only, at any depth when there is no other slash.
      {"foo/", "foo", true, V::kIgnored},
      {"foo/", "foo", false, V::kUndecided},
      {"frotz/", "a/frotz", true, V::kIgnored},
      {"doc/frotz/", "doc/frotz", true, V::kIgnored},
      {"doc/frotz/", "a/doc/frotz", true, V::kUndecided},
      // An inner slash anchors as a leading one does.
      {"doc/frotz", "doc/frotz", false, V::kIgnored},
      {"/doc/frotz", "doc/frotz", false, V::kIgnored},
      {"doc/frotz", "a/doc/frotz", false, V::kUndecided},
      // "*" stops at a slash.
      {"foo/*", "foo/test.json", false, V::kIgnored},
      {"foo/*", "foo/bar", true, V::kIgnored},
      {"foo/*", "foo/bar/hello.c", false, V::kUndecided},
      // "**": leading, trailing, inner; any other is "*".
      {"**/foo", "foo", false, V::kIgnored},
      {"**/foo", "x/y/foo", true, V::kIgnored},
      {"**/foo/bar", "foo/bar", false, V::kIgnored},
      {"**/foo/bar", "x/foo/bar", false, V::kIgnored},
      {"**/foo/bar", "foo/x/bar", false, V::kUndecided},
      {"abc/**", "abc/x", false, V::kIgnored},
      {"abc/**", "abc/x/y", false, V::kIgnored},
      {"abc/**", "abc", true, V::kUndecided},
      {"a/**/b", "a/b", false, V::kIgnored},
      {"a/**/b", "a/x/b", false, V::kIgnored},
      {"a/**/b", "a/x/y/b", false, V::kIgnored},
      {"a/**/b", "a/x/yb", false, V::kUndecided},
      {"a**b", "axb", false, V::kIgnored},
      {"/a**b", "ax/b", false, V::kUndecided},
      // The examples' files.
      {"*.html\n!foo.html", "foo.html", false, V::kIncluded},
      {"*.html\n!foo.html", "gitignore.html", false, V::kIgnored},
      {"*.[oa]", "src/internal.o", false, V::kIgnored},
      {"*.[oa]", "lib.a", false, V::kIgnored},
      {"*.[oa]", "lib.so", false, V::kUndecided},
      {"/*\n!/foo\n/foo/*\n!/foo/bar", "x", false, V::kIgnored},
      {"/*\n!/foo\n/foo/*\n!/foo/bar", "foo", true, V::kIncluded},
      {"/*\n!/foo\n/foo/*\n!/foo/bar", "foo/y", true, V::kIgnored},
      {"/*\n!/foo\n/foo/*\n!/foo/bar", "foo/bar", true, V::kIncluded},
      {"/*\n!/foo\n/foo/*\n!/foo/bar", "foo/bar/z", false, V::kUndecided},
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

TEST(IgnoreList, FollowsGitsCheckIgnoreTests) {
  const RuleCase cases[] = {
      {"one\nignored-*\ntop-level-dir/", "one", false, V::kIgnored},
      {"one\nignored-*\ntop-level-dir/", "ignored-and-untracked", false, V::kIgnored},
      {"one\nignored-*\ntop-level-dir/", "not-ignored", false, V::kUndecided},
      {"one\nignored-*\ntop-level-dir/", "top-level-dir", true, V::kIgnored},
      {"two*\n*three", "3-three", false, V::kIgnored},
      {"two*\n*three", "three-not-this-one", false, V::kUndecided},
      {"four\nfive\n# this comment should affect the line numbers\nsix\nignored-dir/\n"
       "# and so should this blank line:\n\n!on*\n!two",
       "one", false, V::kIncluded},
      {"four\nfive\n# comment\nsix\nignored-dir/\n\n!on*\n!two", "on", false, V::kIncluded},
      {"four\nfive\n# comment\nsix\nignored-dir/\n\n!on*\n!two", "two", false, V::kIncluded},
      {"four\nfive\n# comment\nsix\nignored-dir/\n\n!on*\n!two", "ignored-dir", true, V::kIgnored},
      {"four\nfive\n# comment\nsix\nignored-dir/\n\n!on*\n!two", "twooo", false, V::kUndecided},
      // Directories and "**".
      {"data/**\n!data/**/\n!data/**/*.txt", "file", false, V::kUndecided},
      {"data/**\n!data/**/\n!data/**/*.txt", "data/file", false, V::kIgnored},
      {"data/**\n!data/**/\n!data/**/*.txt", "data/data1", true, V::kIncluded},
      {"data/**\n!data/**/\n!data/**/*.txt", "data/data1/file1", false, V::kIgnored},
      {"data/**\n!data/**/\n!data/**/*.txt", "data/data1/file1.txt", false, V::kIncluded},
      {"foo**/bar", "foobar", false, V::kUndecided},
      {"foo**/bar", "foo/bar", false, V::kIgnored},
      // Exact prefixes, with and without the root.
      {"/git/", "git", true, V::kIgnored},
      {"/git/", "git-foo", true, V::kUndecided},
      {"git/", "git-foo", true, V::kUndecided},
      // Whitespace: trailing spaces go, escaped ones stay, backslashes as git reads them.
      {"whitespace/trailing   ", "whitespace/trailing", false, V::kIgnored},
      {"whitespace/trailing\\ \\ ", "whitespace/trailing  ", false, V::kIgnored},
      {"whitespace/trailing\\ \\ ", "whitespace/trailing", false, V::kUndecided},
      {"whitespace/trailing 1 \\    ", "whitespace/trailing 1  ", false, V::kIgnored},
      {"whitespace/trailing 2 \\\\\\\\", "whitespace/trailing 2 \\\\", false, V::kIgnored},
      {"whitespace/trailing 3 \\\\\\\\ ", "whitespace/trailing 3 \\\\", false, V::kIgnored},
      {"whitespace/trailing 4   \\\\\\    ", "whitespace/trailing 4   \\ ", false, V::kIgnored},
      {"whitespace/trailing 5 \\\\ \\\\\\   ", "whitespace/trailing 5 \\ \\ ", false, V::kIgnored},
      {"whitespace/trailing 6 \\\\a\\\\", "whitespace/trailing 6 \\a\\", false, V::kIgnored},
      // info/exclude over core.excludesFile is a matter of lists; within one, the last rule.
      {"usually-ignored\n!usually-ignored", "usually-ignored", false, V::kIncluded},
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

TEST(IgnoreList, ReadsLinesAsGitDoes) {
  // A backslash in front of "#" or "!" makes it an ordinary first letter instead of a comment or a
  // negation. The byte order mark is written as a literal of its own because a hex escape takes
  // every hex digit that follows: joined to it, the "a" would become part of the last escape. The
  // mark is skipped only at the very start of the text; on a later line its three bytes belong to
  // the name.
  const RuleCase cases[] = {
      {"# a comment", "# a comment", false, V::kUndecided},
      {"\\#hash", "#hash", false, V::kIgnored},
      {"\\!important!.txt", "!important!.txt", false, V::kIgnored},
      {"!a", "a", false, V::kIncluded},
      {"a\n!a", "a", false, V::kIncluded},
      {"!a\na", "a", false, V::kIgnored},
      {"a\n\n  \n# x\n", "a", false, V::kIgnored},  // blank and comment lines are no rules
      {"a\r\nb\r\n", "a", false, V::kIgnored},      // CR LF
      {"a\r\nb\r\n", "b", false, V::kIgnored},
      {"\xEF\xBB\xBF"
       "a",
       "a", false, V::kIgnored},  // a byte order mark
      {"b\n\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a",
       false, V::kIgnored},                      // only at the start
      {"a\tb\t", "a\tb\t", false, V::kIgnored},  // tabs are no trailing spaces
      {"foo\\*", "foo*", false, V::kIgnored},
      {"foo\\*", "foobar", false, V::kUndecided},
      {"foo\\", "foo\\", false, V::kUndecided},  // a trailing backslash never matches
      {"!", "!", false, V::kUndecided},          // no pattern at all
      {"/", "x", true, V::kUndecided},
      {std::string_view("a\0b", 3), "a", false, V::kIgnored},  // a NUL ends a line
      {"!foo/", "foo", true, V::kIncluded},
      {"!foo/", "foo", false, V::kUndecided},
      // Classes, their complements, escapes in them.
      {"[a-c].txt", "b.txt", false, V::kIgnored},
      {"[a-c].txt", "d.txt", false, V::kUndecided},
      {"[!a].x", "b.x", false, V::kIgnored},
      {"[^a].x", "a.x", false, V::kUndecided},
      {"[\\]].x", "].x", false, V::kIgnored},
      {"x[[:digit:]]", "x7", false, V::kIgnored},
      {"x[", "x[", false, V::kUndecided},  // an unclosed class matches nothing
      // Bytes, not letters: no case is ignored, and no UTF-8 is required.
      {"README", "readme", false, V::kUndecided},
      {"*.\xE9", "caf.\xE9", false, V::kIgnored},
      {"?", "\xC3\xA9", false, V::kUndecided},  // "?" is one byte
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

TEST(IgnoreList, DropsRulesLongerThanAnyPath) {
  // Exactly kMostGlobBytes long, with the star counted: the longest rule that is kept.
  const std::string kept = "*" + std::string(kMostGlobBytes - 1, 'x');
  IgnoreList list;
  // The second rule is one byte longer and must be dropped without taking the first with it.
  list.Add(kept + "\n" + kept + "x\n");
  EXPECT_EQ(list.size(), 1u);
  // The star takes the "a", and the other letters match one for one, so the rule at the limit
  // still works.
  EXPECT_EQ(Verdict(list, "a" + kept.substr(1), false), V::kIgnored);
}

// The fast paths of path rules: the number of parts, and the tail of "**/REST".
TEST(IgnoreList, MatchesPathRulesByTheirParts) {
  const RuleCase cases[] = {
      {"a/*", "a/b", false, V::kIgnored},
      {"a/*", "a/b/c", false, V::kUndecided},
      {"a/b\\/c", "a/b/c", false, V::kIgnored},  // an escaped "/" still parts the path
      {"**/b/*.c", "b/x.c", false, V::kIgnored},
      {"**/b/*.c", "a/b/x.c", false, V::kIgnored},
      {"**/b/*.c", "a/ab/x.c", false, V::kUndecided},
      {"**/b/*.c", "x/b/y/x.c", false, V::kUndecided},
      {"**/b/*.c", "x.c", false, V::kUndecided},
      {"**/*/c", "c", false, V::kUndecided},
      {"**/*/c", "a/b/c", false, V::kIgnored},
      {"**/a/**/c", "x/a/y/z/c", false, V::kIgnored},
      {"**/**/c", "a/b/c", false, V::kIgnored},
  };
  ExpectCases(std::begin(cases), std::end(cases));
}

TEST(IgnoreList, NeedsPathsOnlyForRulesWithSlashes) {
  IgnoreList names;
  names.Add("*.o\nbuild/\n**/node_modules\n");
  EXPECT_FALSE(names.needsPath());
  IgnoreList paths;
  // The leading slash ties "build" to the list's own folder, which a name cannot show. One such
  // rule is enough for the whole list.
  paths.Add("*.o\n/build\n");
  EXPECT_TRUE(paths.needsPath());
}

TEST(ConfigExcludesFile, ReadsTheValueAsGitConfigDoes) {
  struct Case {
    const char* config;
    const char* value;  // null: none
  };
  // Section and key are found in any case, and the last value wins over earlier ones. A section
  // with a name in quotes, such as core "sub", is a different section. Spaces at the end go, and
  // "#" or ";" starts a comment, except inside quotes: "/q #x" stays whole. Escapes are resolved,
  // so a\\b\"c in the file gives a\b"c, while a leading "~" is handed back as it stands.
  const Case cases[] = {
      {"[core]\n\texcludesFile = ~/x\n", "~/x"},
      {"[core]\n\texcludesfile=/a b \n", "/a b"},
      {"[Core]\nExcludesFile = \"/q #x\" # comment\n", "/q #x"},
      {"[core]\n  excludesFile = /x ; note\n", "/x"},
      {"[core]\nexcludesFile = a\\\\b\\\"c\n", "a\\b\"c"},
      {"[core]\r\nexcludesFile = /crlf\r\n", "/crlf"},
      {"[core] excludesFile = /same-line\n", "/same-line"},
      {"[core]\nexcludesFile = /first\n[core]\nexcludesFile = /second\n", "/second"},
      {"[core \"sub\"]\nexcludesFile = /no\n", nullptr},
      {"[user]\nexcludesFile = /no\n", nullptr},
      {"[core]\n# excludesFile = /commented\n", nullptr},
      {"[core]\nexcludesFileX = /other\n", nullptr},
      {"[core]\nexcludesFile\n", nullptr},  // a truth value, no path
  };
  for (const Case& c : cases) {
    const std::optional<std::string> value = ConfigExcludesFile(c.config);
    if (c.value) {
      // value_or keeps a missing value from being read: the comparison then fails and shows
      // "(none)" beside the config.
      EXPECT_EQ(value.value_or("(none)"), c.value) << c.config;
    } else {
      // Reading *value is sound here, because the message is built only when the expectation
      // fails, which means that there is a value.
      EXPECT_FALSE(value) << c.config << " gave " << *value;
    }
  }
}

}  // namespace
}  // namespace vantor::platform::posix
