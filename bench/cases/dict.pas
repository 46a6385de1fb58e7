{ A dictionary: a sorted TStringList (Sorted := True) that grows to 20 000
  words while 400 000 words, drawn in a fixed order from a vocabulary made
  first, are looked up with Find and, when missing, added with Add.
  A sorted list keeps its words in collated order (the case-insensitive,
  locale-aware compare): Find is a binary search of some fifteen collated
  comparisons, and Add searches again and moves the words after the new
  one. The Lua twin uses a table, a hash with one interned-string lookup per
  word: a sorted, collated list is more work than a hash, and this case
  shows how much. The check is the letters of the words added times 1000
  plus the words found. }
uses Classes;
var
  Words: array of string;
  L: TStringList;
  i, k, x, hits, letters, at: Integer;
  w: string;
begin
  SetArrayLength(Words, 20000);
  for i := 0 to 19999 do
  begin
    w := '';
    x := i * 31 + 17576;
    repeat
      w := w + Chr(97 + x mod 26);
      x := x div 26;
    until x = 0;
    Words[i] := w;
  end;
  L := TStringList.Create;
  L.Sorted := True;
  hits := 0;
  letters := 0;
  k := 1;
  for i := 1 to 400000 do
  begin
    k := (k * 75 + 74) mod 65537;
    w := Words[k mod 20000];
    if L.Find(w, at) then
      hits := hits + 1
    else
    begin
      L.Add(w);
      letters := letters + Length(w);
    end;
  end;
  L.Free;
  WriteLn(IntToStr(letters * 1000 + hits));
end.
