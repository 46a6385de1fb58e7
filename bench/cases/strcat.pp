{ A 1 MB string built by appending a 32-byte piece 32768 times. }
program strcat;
{$mode objfpc}{$H+}
uses SysUtils;

function Work: Int64;
var s, p: string; i: Integer;
begin
  p := 'abcdefghijklmnopqrstuvwxyz01234;';
  s := '';
  for i := 1 to 32768 do
    s := s + p;
  Result := Length(s);
end;

{$I timing.inc}
