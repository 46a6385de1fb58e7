{ The end of a statement that stores a calculation on a call's result:
  integers and texts, into a global, a local, a var parameter, the result,
  an element and a variable of another type. }
var
  s, k: Integer;
  b: Byte;
  c: Cardinal;
  t: string;
  a: array of Integer;
  parts: array of string;

function Twice(X: Integer): Integer;
begin
  Result := X * 2;
end;

function Named(N: Integer): string;
begin
  Result := 'w' + IntToStr(N);
end;

procedure Grow(var Total: Integer; var Text: string; N: Integer);
var own: Integer;
begin
  own := 1;
  own := own + Twice(N);
  Total := Total + Twice(own);
  Text := Text + Named(own);
end;

function Sum(N: Integer): Integer;
var i: Integer;
begin
  Result := 0;
  for i := 1 to N do
    Result := Result + Twice(i);
end;

begin
  s := 0;
  for k := 1 to 5 do
    s := (s + Twice(k)) and 1048575;
  WriteLn(IntToStr(s));
  s := s - Twice(100);
  WriteLn(IntToStr(s));
  s := s * Twice(3);
  WriteLn(IntToStr(s));
  b := 250;
  b := b + Twice(4);
  WriteLn(IntToStr(b));
  c := 7;
  c := c + Twice(2);
  WriteLn(IntToStr(c));
  t := '';
  for k := 1 to 3 do
    t := t + Named(k);
  WriteLn(t);
  t := 'x' + Named(9);
  WriteLn(t);
  Grow(s, t, 10);
  WriteLn(IntToStr(s) + ' ' + t);
  WriteLn(IntToStr(Sum(10)));
  SetArrayLength(a, 4);
  SetArrayLength(parts, 2);
  k := 1;
  a[k] := a[k] + Twice(21);
  parts[k] := parts[k] + Named(k);
  parts[0] := parts[k] + Named(0);
  WriteLn(IntToStr(a[1]) + ' ' + parts[0] + ' ' + parts[1]);
  k := k + Twice(1);
  a[k] := 5;
  WriteLn(IntToStr(k) + ' ' + IntToStr(a[3]));
end.
