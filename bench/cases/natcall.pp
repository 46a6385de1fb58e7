{ 10^6 calls of a native function. }
program natcall;
{$mode objfpc}
uses SysUtils;

function NatAbs(X: Integer): Integer;
begin
  if X < 0 then Result := -X else Result := X;
end;

function Work: Int64;
var i, s: Integer;
begin
  s := 0;
  for i := 1 to 1000000 do
    s := (s + NatAbs(i)) and 1048575;
  Result := s;
end;

{$I timing.inc}
