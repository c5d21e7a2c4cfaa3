// A JScript client searching with characters the narrow code page lacks, in a folder "sub" of
// the folder given, which holds A.txt and b.txt beside sub (where only c.txt lies). None of these
// may reach the narrow find as a look-alike or as "?": each finds nothing. Prints COUNT lines
// and RESULT.
var parent = WScript.Arguments(0);
var cases = [
  [parent + "\\sub", "\uFF0E\uFF0E\uFF3C*.txt"],  // fullwidth "..\": not the parent folder
  [parent + "\uFF3Csub", "*.txt"],                 // fullwidth "\": no separator
  [parent, "\u0100.txt"]                           // A macron: neither "A.txt" nor "?.txt"
];
var found = [];
for (var i = 0; i < cases.length; i++) {
  var search = new ActiveXObject("Vantor.Search");
  search.SearchFiles(cases[i][0], cases[i][1], false);
  found.push(search.Files.Count);
}
var control = new ActiveXObject("Vantor.Search");
control.SearchFiles(parent + "\\sub", "*.txt", false);
WScript.Echo("COUNTS " + found.join(",") + " CONTROL " + control.Files.Count);
WScript.Echo("RESULT OK");
