{ A string grown to 1 MB one 32-byte piece at a time, its length tested in
  the loop's condition at every turn. }
program strgrow;
{$mode objfpc}{$H+}
uses SysUtils;

function Work: Int64;
var s, p: string;
begin
  p := 'abcdefghijklmnopqrstuvwxyz01234;';
  s := '';
  while Length(s) < 1048576 do
    s := s + p;
  Result := Length(s);
end;

{$I timing.inc}
