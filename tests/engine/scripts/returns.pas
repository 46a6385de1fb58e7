{ Calls and returns: frames left with only their marker and frames left with
  locals of every kind still on the stack, a return out of a try part, Exit
  in a loop, parameters and locals read again after each call returns, and
  host routines called with computed arguments, as function results and for
  conditions. }
var depth: Integer;

function Fib(n: Integer): Integer;
begin
  if n < 2 then
    Result := n
  else
    Result := Fib(n - 1) + Fib(n - 2);
end;

function Tail(n: Integer; acc: Integer): Integer;
begin
  if n = 0 then
  begin
    Result := acc;
    Exit;
  end;
  Result := Tail(n - 1, acc + n);
end;

function Locals(n: Integer): String;
var s: String; a: array of Integer; r: Double; i: Integer;
begin
  s := 'n=' + IntToStr(n);
  SetArrayLength(a, n + 1);
  for i := 0 to n do a[i] := i * i;
  r := n;
  r := r / 2;
  if n > 0 then
    Result := s + ' ' + IntToStr(a[n]) + ' ' + IntToStr(Trunc(r * 10)) + ' ' + Locals(n - 1)
  else
    Result := s;
end;

function InTry(n: Integer): Integer;
begin
  Result := -1;
  try
    if n > 2 then
    begin
      Result := n;
      Exit;
    end;
    Result := n * 10;
  finally
    depth := depth + 1;
  end;
end;

function FirstOver(limit: Integer): Integer;
var i: Integer;
begin
  Result := 0;
  for i := 1 to 100 do
    if i * i > limit then
    begin
      Result := i;
      Exit;
    end;
end;

procedure Twice(var x: Integer);
begin
  x := x * 2;
end;

function Nest(n: Integer): Integer;
var k: Integer;
begin
  k := n;
  if n > 0 then
  begin
    Twice(k);
    Result := Nest(n - 1) + k;
  end
  else
    Result := 0;
end;

function Named(n: Integer): String;
begin
  if n = 0 then Result := 'zero' else Result := 'w' + IntToStr(n);
end;

procedure Nothing;
begin
end;

var i, total: Integer;
begin
  WriteLn(IntToStr(Fib(20)));
  WriteLn(IntToStr(Tail(100, 0)));
  WriteLn(Locals(3));
  depth := 0;
  WriteLn(IntToStr(InTry(1)));
  WriteLn(IntToStr(InTry(5)));
  WriteLn(IntToStr(depth));
  WriteLn(IntToStr(FirstOver(50)));
  WriteLn(IntToStr(Nest(5)));
  total := 0;
  for i := 1 to 1000 do
  begin
    Nothing;
    total := total + Fib(i mod 5);
  end;
  WriteLn(IntToStr(total));
  WriteLn(Named(0));
  Write(Named(7));
  WriteLn('');
  WriteLn(Copy(Named(12), 2, 1));
  if not EoF then WriteLn('input left') else WriteLn('no input');
  WriteLn('[' + ReadLn + ']');
  if EoF then WriteLn('no input') else WriteLn('input left');
  WriteLn('[' + ReadLn + ']');
end.
