type
  TFunc = function(x: Integer): Integer;
  TProc = procedure;
var
  f: TFunc;
  p: TProc;
  n: Integer;

function Twice(x: Integer): Integer; forward;

function Apply(x: Integer): Integer;
begin
  Result := Twice(x) + 1;
end;

function Twice(x: Integer): Integer;
begin
  Result := x * 2;
end;

function Square(x: Integer): Integer;
begin
  Result := x * x;
end;

procedure Hello;
begin
  WriteLn('hello');
end;

procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;

function Exported(s: string): string; export;
begin
  Result := '<' + s + '>';
end;

function Fact(k: Integer): Integer;
begin
  if k <= 1 then Result := 1 else Result := k * Fact(k - 1);
end;

var a, b: Integer;
begin
  WriteLn(IntToStr(Apply(5)));
  f := @Square;
  WriteLn(IntToStr(f^(7)));
  f := @Twice;
  n := f^(f^(3));
  WriteLn(IntToStr(n));
  p := @Hello;
  p^;
  a := 1; b := 2;
  Swap(a, b);
  WriteLn(IntToStr(a) + IntToStr(b));
  WriteLn(Exported('x'));
  WriteLn(IntToStr(Fact(10)));
  Square(3);
end.
