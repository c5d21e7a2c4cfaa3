' Searches the folder given recursively and prints each file found, then a result line.
Dim search : Set search = CreateObject("Vantor.Search")
search.SearchFiles WScript.Arguments(0), "*.txt", True
Dim f
For Each f In search.Files
  WScript.Echo "FILE " & f.FileNameFull
Next
WScript.Echo "COUNT " & search.Files.Count
WScript.Echo "RESULT OK"
