{ 10^7 iterations of an integer loop. }
program loop;
{$mode objfpc}
uses SysUtils;

function Work: Int64;
var i, s: Integer;
begin
  s := 0;
  for i := 1 to 10000000 do
    s := (s + i) and 1048575;
  Result := s;
end;

{$I timing.inc}
