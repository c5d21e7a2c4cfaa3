' A script host at its memory limit: one Search collects the same tree again and again while the
' script's own strings hold the rest of the memory, so that the collection runs out of it inside
' the search. Each round's line is written from a cushion the script sets aside beforehand and
' gives back just before it writes. Prints FILES n, a ROUND line a round (the files the round
' added), then RESULT OK.
Option Explicit
Dim root, search, blocks(8192), cushions(40), taken, size, round, result, before, count, i
root = WScript.Arguments(0)

Function HexResult(number)
  If number = 0 Then
    HexResult = "0x00000000"
  ElseIf number > 0 And number < 65536 Then
    HexResult = "0x800A" & Right("0000" & Hex(number), 4)
  Else
    HexResult = "0x" & Right("00000000" & Hex(number), 8)
  End If
End Function

Set search = CreateObject("Vantor.Search")
search.SearchFiles root, "*", True
WScript.Echo "FILES " & search.Files.Count
Set search = Nothing
Set search = CreateObject("Vantor.Search")
For i = 0 To UBound(cushions)
  cushions(i) = Space(32768)
Next

On Error Resume Next
taken = 0
size = 2 ^ 26
Do While size >= 2 ^ 18 And taken <= UBound(blocks)
  Err.Clear
  blocks(taken) = Space(size)
  If Err.Number = 0 Then taken = taken + 1 Else size = size \ 2
Loop
before = 0
For round = 0 To UBound(cushions)
  Err.Clear
  search.SearchFiles root, "*", True
  result = Err.Number
  cushions(round) = Empty
  Err.Clear
  count = search.Files.Count
  If Err.Number <> 0 Then count = -1
  WScript.Echo "ROUND vbs " & round & " " & HexResult(result) & " " & (count - before) & " 0x00000000"
  before = count
Next
For i = 0 To taken - 1
  blocks(i) = Empty
Next
WScript.Echo "RESULT OK"
