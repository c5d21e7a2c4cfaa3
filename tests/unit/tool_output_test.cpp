// vantor-find's output formats (names made safe for a terminal, sizes as whole numbers) and where
// its reports go.
#include <dirent.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "../common/recording_event_log.h"
#include "colors.h"
#include "output.h"
#include "report_tee.h"

namespace vantor::tool {
namespace {

TEST(ToolOutput, TerminalSafeNamesEscapeControlsAndBadBytesAndNothingElse) {
  struct Case {
    std::string_view name, shown;
  };
  for (const Case& c : {
           Case{"plain name.txt", "plain name.txt"},
           Case{"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
           Case{std::string_view("nul\0x", 5), "nul\\x00x"},
           Case{"tab\tline\nret\rbell\a", "tab\\tline\\nret\\rbell\\x07"},
           Case{"del\x7f", "del\\x7f"},
           Case{"back\\slash", "back\\\\slash"},
           Case{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
           Case{"c1 csi \xc2\x9b"
                "31m",
                "c1 csi \\xc2\\x9b31m"},  // U+009B, the one-byte CSI
           Case{"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
           Case{"bad\xff", "bad\\xff"},
           Case{"cut\xe2\x82", "cut\\xe2\\x82"},
           Case{"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
           Case{"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
           Case{"beyond\xf4\x90\x80\x80", "beyond\\xf4\\x90\\x80\\x80"},
       }) {
    std::string out = "> ";
    AppendTerminalSafe(out, c.name);
    EXPECT_EQ(out, "> " + std::string(c.shown)) << c.name;
  }
}

// A name that a command or xargs would read as options gets "./" in front; no other changes.
TEST(ToolOutput, OperandNamesNeverBeginWithADash) {
  struct Case {
    std::u16string_view full;
    std::string_view written;
  };
  for (const Case& c : {Case{u"-/foo", "./-/foo"}, Case{u"-", "./-"}, Case{u"--x/y", "./--x/y"},
                        Case{u"a-b/-c", "a-b/-c"}, Case{u"./-/foo", "./-/foo"},
                        Case{u"/-/foo", "/-/foo"}, Case{u"\u00e9-", "\xc3\xa9-"}}) {
    std::string out = "> ";
    AppendOperandName(out, c.full);
    EXPECT_EQ(out, "> " + std::string(c.written));
  }
}

TEST(ToolOutput, SizesAreWholeNumbersExactToTwoToTheFiftyThird) {
  struct Case {
    double size;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{-0.0, "-0"}, Case{1, "1"}, Case{100000, "100000"}, Case{1e6, "1000000"},
        Case{5368709121.0, "5368709121"}, Case{std::ldexp(1.0, 53) - 1, "9007199254740991"},
        Case{std::ldexp(1.0, 53), "9007199254740992"},
        Case{std::ldexp(1.0, 64), "18446744073709551616"}, Case{0.5, "0.5"},
        Case{12345.25, "12345.25"}, Case{-3, "-3"}}) {
    std::string out;
    AppendSize(out, c.size);
    EXPECT_EQ(out, c.text);
  }
}

// Rows in a row share paths, names and times, and the writer reuses what it made for the row
// before; every row must still read as though it were written alone.
TEST(ToolOutput, JsonRowsAreEachWrittenInFullWhateverCameBefore) {
  struct Row {
    std::u16string path, full, name;
    double created, accessed, modified;
  };
  const double t1 = 46012.0, t2 = 46012.000011574074, t3 = 1.0 / 3, t4 = -2.25, t5 = 2958465.9;
  const std::vector<Row> rows = {
      {u"/a/", u"/a/x.txt", u"x.txt", t1, t1, t1},
      {u"/a/", u"/a/y", u"y", t1, t2, t1},
      {u"/a/", u"/a/b/z", u"z", t3, t4, t5},  // a name below the path
      {u"/a/", u"/a/q\"\n\u00e9", u"q\"\n\u00e9", t2, t3, t4},
      {u"/a/", u"/a/", u"", t5, t1, t2},        // nothing after the path
      {u"/c/", u"/other/n", u"n", t1, t3, t5},  // not below the path
      {u"/c/", u"/c/n", u"m", t4, t4, t4},      // a name that is not the rest
      {u"", u"n", u"n", 0, t1, t1},
  };
  const auto date = [](double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  };
  const auto json = [](const std::u16string& text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
  };
  JsonWriter writer;
  for (const Row& row : rows) {
    Ref<File> file = File::Create();
    file->SetFileNameFull(row.full);
    file->SetFileName(row.name);
    file->SetFilePath(row.path);
    file->SetFileAttributes(32);
    file->SetFileSize(7);
    file->SetCreated(row.created);
    file->SetAccessed(row.accessed);
    file->SetModified(row.modified);
    file->SetKind(DT_FIFO);
    std::string out;
    writer.Append(out, *file);
    EXPECT_EQ(out, "{\"FileNameFull\":" + json(row.full) + ",\"FileName\":" + json(row.name) +
                       ",\"FilePath\":" + json(row.path) +
                       ",\"FileAttributes\":32,\"FileSize\":7,\"Created\":" + date(row.created) +
                       ",\"Accessed\":" + date(row.accessed) +
                       ",\"Modified\":" + date(row.modified) + ",\"Kind\":\"p\"}\n");
  }
}

// A name takes the colour of the longest ending it has, ignoring case; of two equal endings the
// first given holds; a name with none, that of files.
TEST(ToolColors, TheLongestEndingOfTheNameGivesItsColour) {
  const Colors colors("fi=7:*.gz=1:*.tar.gz=2:*Z=3:*.GZ=4:*file=5:*.TAR.GZ.PART=6:bogus:*x=\x1b");
  struct Case {
    std::string_view name, code;
  };
  for (const Case& c :
       {Case{"a.tar.gz", "2"}, Case{"b.gz", "1"}, Case{"B.GZ", "1"}, Case{"A.Tar.Gz", "2"},
        Case{"quiz", "3"}, Case{"x.tgz", "3"}, Case{"Makefile", "5"}, Case{"a.tar.gz.part", "6"},
        Case{"tar.gz.part", "7"}, Case{"plain", "7"}, Case{"z", "3"}, Case{"box", "7"}}) {
    std::string out;
    colors.AppendName(out, c.name, 0, DT_REG);
    EXPECT_EQ(out, "\x1b[" + std::string(c.code) + "m" + std::string(c.name) + "\x1b[0m") << c.name;
  }
  // A folder, whatever its name, and the folder part of a name take the colour of folders.
  std::string out;
  colors.AppendName(out, "sub/a.gz", 4, DT_DIR);
  EXPECT_EQ(out, "\x1b[01;34msub/\x1b[0m\x1b[01;34ma.gz\x1b[0m");
}

}  // namespace
}  // namespace vantor::tool

namespace vantor::tool {
namespace {

TEST(ToolReports, GoToStandardErrorWhenAskedOrWhenTheSystemLogCannotTakeThem) {
  struct Case {
    bool refuseRegistration, refuseReport, always;
    bool onStderr;
    std::size_t logged;
  };
  for (const Case& c : {Case{false, false, false, false, 1}, Case{true, false, false, true, 0},
                        Case{false, true, false, true, 0}, Case{false, false, true, true, 1},
                        Case{true, false, true, true, 0}}) {
    testing::RecordingEventLog system;
    system.refuseRegistration = c.refuseRegistration;
    system.refuseReport = c.refuseReport;
    StderrTeeEventLog tee(system, c.always);
    const char* strings[] = {"The report.\r\n"};
    ::testing::internal::CaptureStderr();
    platform::EventSourceHandle handle = tee.RegisterSource(nullptr, "Vantor");
    const int accepted =
        tee.Report(handle, platform::kEventError, 0, 5000, nullptr, 1, 0, strings, nullptr);
    tee.DeregisterSource(handle);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.onStderr ? "The report.\r\n" : "") << c.refuseRegistration << c.refuseReport;
    EXPECT_EQ(system.entries.size(), c.logged);
    EXPECT_NE(accepted, 0);
  }
}

}  // namespace
}  // namespace vantor::tool
