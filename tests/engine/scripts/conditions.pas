{ Comparisons written straight into their destination, Boolean variables as
  conditions, and value arguments that are copies of the caller's variables. }
var b, c: Boolean; x, y: Integer; s: String;

procedure Change(n: Integer; t: String);
begin
  n := n + 1;
  t := t + '!';
  WriteLn(IntToStr(n) + ' ' + t);
end;

function Twice(n: Integer): Integer;
begin
  Result := n + n;
end;

begin
  x := 3; y := 5;
  b := x < y;
  if b then WriteLn('less') else WriteLn('not less');
  c := False;
  b := b = c;
  if b then WriteLn('equal') else WriteLn('different');
  b := True;
  b := b = (x < y);
  if b then WriteLn('still true');
  x := Twice(x);
  WriteLn(IntToStr(x));
  s := 'abc';
  Change(x, s);
  WriteLn(IntToStr(x) + ' ' + s);
  while x > y do x := x - 1;
  WriteLn(IntToStr(x));
  repeat y := y + 2; until y >= 10;
  WriteLn(IntToStr(y));
end.
