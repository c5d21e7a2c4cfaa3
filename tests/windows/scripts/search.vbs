' Searches the folder given recursively and prints what a script sees of the results.
Option Explicit
Dim failures : failures = 0
Sub Check(ok, what)
  If Not ok Then
    WScript.Echo "FAIL: " & what
    failures = failures + 1
  End If
End Sub

Dim folder : folder = WScript.Arguments(0)
Dim search : Set search = CreateObject("Vantor.Search")
search.SearchFiles folder, "*.txt", True
Dim f
For Each f In search.Files
  WScript.Echo "FILE " & f.FileNameFull & " " & f.FileSize
Next

Dim files : Set files = search.Files
Dim n : n = files.Count
Check files(1) Is files.Item(1), "the default member is Item and gives one object"
Check files(1).FilePath & files(1).FileName = files(1).FileNameFull, "path and name make the full name"

' Keys: left out, a literal and a variable.
files.Add "no key"
Dim key : key = "Variable"
Dim added : Set added = files.Add("with key", key)
Check files("VARIABLE") Is added, "a variable passed as the key"
files.Add "literal", "Lit"
Check files.Count = n + 3, "three added"

' The everyday lines on search.Files itself: a position or key applied to it reaches Item.
Check search.Files(1).FileName = files.Item(1).FileName, "search.Files(1).FileName"
Check search.Files(1) Is files.Item(1), "search.Files(1)"
Dim kept : Set kept = search.Files(2)
Check kept Is files.Item(2), "search.Files(2) kept"
Check search.Files("VARIABLE") Is added, "search.Files(key)"
Check search.Files.Item("VARIABLE") Is added, "search.Files.Item(key)"
Check search.Files.Item(1) Is files(1), "search.Files.Item(1)"
Check search.Files.Count = n + 3, "search.Files.Count"
Dim walked : walked = 0
For Each f In search.Files
  walked = walked + 1
Next
Check walked = n + 3, "For Each f In search.Files"

On Error Resume Next
Dim missing : Set missing = files.Item(n + 100)
Check Err.Number = 9, "a position out of range gives 9, not " & Err.Number
Check Err.Description = "Subscript out of range", "the description of 9: " & Err.Description
Err.Clear
Set missing = files.Item("nope")
Check Err.Number = 5, "an unknown key gives 5, not " & Err.Number
Err.Clear
Set missing = search.Files(n + 100)
Check Err.Number = 9, "search.Files out of range gives 9, not " & Err.Number
Err.Clear
Set missing = search.Files("nope")
Check Err.Number = 5, "search.Files with an unknown key gives 5, not " & Err.Number
Err.Clear
files.Add "again", "lit"
Check Err.Number = 457, "a duplicate key gives 457, not " & Err.Number
Check Err.Description = "This key is already associated with an element of this collection", _
  "the description of 457: " & Err.Description
Err.Clear
' One argument too many: the wrong-number error (450) from every member, which does not run.
Dim before : before = files.Count
Dim which, value
search.SearchFiles folder, "*.txt", True, 1
which = which & " SearchFiles " & Err.Number : Err.Clear
files.Remove 1, 2
which = which & " Remove " & Err.Number : Err.Clear
Set value = files.Item(1, 2)
which = which & " Item " & Err.Number : Err.Clear
files.Add "a", "k", 3
which = which & " Add " & Err.Number : Err.Clear
value = files.Count(1)
which = which & " Count " & Err.Number : Err.Clear
Set value = files.NewEnum(1)
which = which & " NewEnum " & Err.Number : Err.Clear
value = added.FileName(1)
which = which & " FileName " & Err.Number : Err.Clear
added.FileSize(1) = 2
which = which & " FileSize= " & Err.Number : Err.Clear
Set value = search.Files(1, 2)
which = which & " Files " & Err.Number : Err.Clear
value = search.Files(1).FileName(1)
which = which & " Files(1).FileName " & Err.Number : Err.Clear
value = search.Files.Count(1)
which = which & " Files.Count " & Err.Number : Err.Clear
Check which = " SearchFiles 450 Remove 450 Item 450 Add 450 Count 450 NewEnum 450 FileName 450" & _
  " FileSize= 450 Files 450 Files(1).FileName 450 Files.Count 450", "too many arguments:" & which
Check files.Count = before, "a call with too many arguments changed the collection"
On Error Goto 0

files.Remove "Lit"
files.Remove 1
Check files.Count = n + 1, "two removed"
Check added.FileNameFull = "with key", "a File held stays valid"

' Recursive left out: the folder alone.
Dim flat : Set flat = CreateObject("Vantor.Search")
flat.SearchFiles folder, "*.txt"
Dim top : top = 0
For Each f In flat.Files
  If f.FilePath = folder & "\" Then top = top + 1
Next
Check flat.Files.Count = top, "without Recursive only the folder's own files"
WScript.Echo "FLAT " & flat.Files.Count

If failures = 0 Then WScript.Echo "RESULT OK" Else WScript.Echo "RESULT FAIL"
