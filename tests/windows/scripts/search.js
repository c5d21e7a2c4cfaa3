// Searches the folder given recursively and prints what a JScript client sees of the results.
var failures = 0;
function check(ok, what) {
  if (!ok) {
    WScript.Echo("FAIL: " + what);
    failures++;
  }
}

var folder = WScript.Arguments.Item(0);
var search = new ActiveXObject("Vantor.Search");
search.SearchFiles(folder, "*.txt", true);
var files = search.Files;
for (var walk = new Enumerator(files); !walk.atEnd(); walk.moveNext()) {
  var f = walk.item();
  WScript.Echo("FILE " + f.FileNameFull + " " + f.FileSize);
}
var first = files.Item(1);
check(first.FilePath + first.FileName == first.FileNameFull, "path and name make the full name");
check(files(1).FileNameFull == first.FileNameFull, "the default member is Item");
// A position or key applied to search.Files reaches Item; what Item does not take is refused.
check(search.Files(1).FileName == first.FileName, "search.Files(1).FileName");
var keyed = files.Add("keyed", "Key");
check(search.Files("KEY").FileNameFull == "keyed", "search.Files(key)");
try {
  search.Files(1, 2);
  check(false, "search.Files(1, 2) raised nothing");
} catch (e) {
  check((e.number >>> 0) == 0x8002000E, "search.Files(1, 2): " + (e.number >>> 0).toString(16));
}
files.Remove("Key");

try {
  files.Item(files.Count + 100);  // asked for as a method, its result unused
  check(false, "a position out of range raised nothing");
} catch (e) {
  check((e.number & 0xFFFF) == 9, "a position out of range gives 9, not " + (e.number & 0xFFFF));
  check(e.description == "Subscript out of range", "the description of 9: " + e.description);
}

// Recursive left out: the folder alone.
var flat = new ActiveXObject("Vantor.Search");
flat.SearchFiles(folder, "*.txt");
WScript.Echo("FLAT " + flat.Files.Count);

WScript.Echo(failures == 0 ? "RESULT OK" : "RESULT FAIL");
