' Times a For Each over the results of a search of the folder given.
Dim search : Set search = CreateObject("Vantor.Search")
search.SearchFiles WScript.Arguments(0), "*.*", False
Dim started : started = Timer
Dim f, n : n = 0
For Each f In search.Files
  n = n + 1
Next
Dim took : took = Timer - started
WScript.Echo "FOREACH " & n & " " & FormatNumber(took * 1000000 / n, 2) & " us a result"
