{ 5 * 10^6 iterations of a loop of Double sums and products. }
program floatloop;
{$mode objfpc}
uses SysUtils;

function Work: Int64;
var
  i: Integer;
  x, s: Double;
begin
  x := 0;
  s := 0;
  for i := 1 to 5000000 do
  begin
    x := x + 0.25;
    s := s * 0.5 + x * 1.5;
  end;
  Result := Trunc(s);
end;

{$I timing.inc}
