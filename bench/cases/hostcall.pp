{ 10^6 calls through a procedure variable. }
program hostcall;
{$mode objfpc}
uses SysUtils;

type TAdd = function(A, B: Integer): Integer;

function Add(A, B: Integer): Integer;
begin
  Result := A + B;
end;

function Work: Int64;
var i, s: Integer; f: TAdd;
begin
  f := @Add;
  s := 0;
  for i := 1 to 1000000 do
    s := (s + f(i, 1)) and 1048575;
  Result := s;
end;

{$I timing.inc}
