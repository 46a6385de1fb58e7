{ Value arguments computed from a variable: the variable is read before the
  rest of the expression runs, and the callee gets a copy. }
var g, k: Integer; s: String; d: Double;

function Bump: Integer;
begin
  g := g + 10;
  Result := 1;
end;

function Show(n: Integer): Integer;
begin
  WriteLn(IntToStr(n));
  n := n * 2;
  Result := n;
end;

procedure Say(t: String);
begin
  WriteLn(t);
end;

function Half(x: Double): Double;
begin
  Result := x / 2;
end;

begin
  g := 1;
  k := Show(g + Bump);
  WriteLn(IntToStr(g) + ' ' + IntToStr(k));
  k := Show(g - 1);
  WriteLn(IntToStr(g) + ' ' + IntToStr(k));
  s := 'ab';
  Say(s + 'c');
  Say(s);
  d := 3;
  if Half(d * 3) = 4.5 then WriteLn('4.5') else WriteLn('not 4.5');
end.
