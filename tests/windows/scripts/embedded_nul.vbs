' Searches with a NUL character in FilePath or FileName, in the folder given (which holds a.txt
' and a\b.txt): each finds nothing, flat or recursive. Prints COUNTS, CONTROL and RESULT.
Option Explicit
Dim root : root = WScript.Arguments(0)
Dim cases : cases = Array( _
  Array(Chr(0) & root, "*.txt"), Array(root & Chr(0), "*.txt"), _
  Array(root & Chr(0) & "junk", "*.txt"), Array(root & "\a" & Chr(0) & "zz", "*.txt"), _
  Array(root & "\" & Chr(0), "*.txt"), Array(root, "*.txt" & Chr(0)), _
  Array(root, Chr(0) & "*.txt"), Array(root, "a" & Chr(0) & ".txt"))
Dim counts : counts = ""
Dim c, recursive, search
For Each c In cases
  For Each recursive In Array(False, True)
    Set search = CreateObject("Vantor.Search")
    search.SearchFiles c(0), c(1), recursive
    counts = counts & search.Files.Count
  Next
Next
Set search = CreateObject("Vantor.Search")
search.SearchFiles root, "*.txt", True
WScript.Echo "COUNTS " & counts & " CONTROL " & search.Files.Count
WScript.Echo "RESULT OK"
