{ A dictionary: a sorted TStringList that grows to 20 000 words while
  400 000 words, drawn in a fixed order from a vocabulary made first, are
  looked up with Find and, when missing, added with Add (see dict.pas). }
program dict;
{$mode objfpc}{$H+}
uses SysUtils, Classes;

function Work: Int64;
var
  Words: array of string;
  L: TStringList;
  i, k, x, hits, letters, at: Integer;
  w: string;
begin
  SetLength(Words, 20000);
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
  Result := letters * 1000 + hits;
end;

{$I timing.inc}
