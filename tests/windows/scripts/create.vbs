' Creates a Search and prints whether it could, with the error number when not.
On Error Resume Next
Dim search : Set search = CreateObject("Vantor.Search")
If Err.Number = 0 Then
  search.SearchFiles WScript.Arguments(0), "*.txt", False
  WScript.Echo "CREATED " & search.Files.Count
Else
  WScript.Echo "NOT CREATED " & Hex(Err.Number)
End If
