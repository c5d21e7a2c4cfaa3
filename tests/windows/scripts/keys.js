// A JScript client that looks keys up ignoring case beyond ASCII. Prints one line per check that
// fails, then RESULT.
var failures = 0;
function check(ok, what) {
  if (!ok) {
    WScript.Echo("FAIL: " + what);
    failures++;
  }
}

var search = new ActiveXObject("Vantor.Search");
var files = search.Files;

// Keys that differ in case only, beyond ASCII: each pair names one entry.
var pairs = [
  ["\u00C9", "\u00E9"],  // E acute
  ["\u0178", "\u00FF"],  // Y diaeresis
  ["\uFF21", "\uFF41"],  // fullwidth A
  ["\u1E00", "\u1E01"],  // A ring below
  ["\u0410", "\u0430"],  // Cyrillic A
  ["\u0391\u03A3", "\u03B1\u03C2"]  // Greek alpha sigma, final sigma
];
for (var i = 0; i < pairs.length; i++) {
  files.Add("keyed " + i, pairs[i][0]);
  var found = null;
  try {
    found = files.Item(pairs[i][1]).FileNameFull;
  } catch (err) {
  }
  check(found == "keyed " + i, "key " + i + " found by its other case");
}
// U+0178 is the capital of U+00FF, not of U+017A.
var wrong = null;
try {
  wrong = files.Item("\u017A").FileNameFull;
} catch (err) {
}
check(wrong === null, "U+017A names no entry");
WScript.Echo(failures == 0 ? "RESULT OK" : "RESULT FAILED");
