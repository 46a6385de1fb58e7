{ Recursive fib(27). }
program fib;
{$mode objfpc}
uses SysUtils;

function Fib(n: Integer): Integer;
begin
  if n < 2 then
    Result := n
  else
    Result := Fib(n - 1) + Fib(n - 2);
end;

function Work: Int64;
begin
  Result := Fib(27);
end;

{$I timing.inc}
