{ An array of 1000 records, every one updated 1000 times in turn: 10^6
  record updates through a variable index. }
program recarr;
{$mode objfpc}{$H+}
uses SysUtils;

type
  TParticle = record
    X, V, Hits: Integer;
  end;

function Work: Int64;
var
  a: array of TParticle;
  i, k, n, s: Integer;
begin
  n := 1000;
  SetLength(a, n);
  for i := 0 to n - 1 do
  begin
    a[i].X := i;
    a[i].V := i mod 7 + 1;
    a[i].Hits := 0;
  end;
  for k := 1 to 1000 do
    for i := 0 to n - 1 do
    begin
      a[i].X := (a[i].X + a[i].V) and 1023;
      if a[i].X < 64 then a[i].Hits := a[i].Hits + 1;
    end;
  s := 0;
  for i := 0 to n - 1 do
    s := (s + a[i].X * 3 + a[i].Hits) and 1048575;
  Result := s;
end;

{$I timing.inc}
