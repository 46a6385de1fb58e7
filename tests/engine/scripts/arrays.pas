type
  TStatic = array[1..5] of Integer;
  TNames = array of string;
var
  a: TStatic;
  d: array of Integer;
  names: TNames;
  i, j, k, x, y: Integer;
  big: Int64;
  s: string;
begin
  for i := 1 to 5 do a[i] := i * 10;
  { a computed index on both sides is not the same element }
  k := 2;
  a[k] := a[6 - k];
  i := 1; j := 3;
  a[i + 1] := a[j + 1] + 1;
  s := '';
  for i := 1 to 5 do s := s + IntToStr(a[i]) + ' ';
  WriteLn(s);
  { the right operand reads the destination }
  x := 3; y := 10;
  x := y - x;
  WriteLn(IntToStr(x));
  x := 3;
  x := y - x * 2;
  WriteLn(IntToStr(x));
  { dynamic arrays }
  SetArrayLength(d, 3);
  for i := 0 to GetArrayLength(d) - 1 do d[i] := i * i;
  d[2] := d[2] + d[1];
  WriteLn(IntToStr(GetArrayLength(d)) + ' ' + IntToStr(d[2]));
  names := ['a', 'b', 'c'];
  WriteLn(names[0] + names[2]);
  { an Int64 index }
  big := 2;
  WriteLn(names[big]);
  big := 1;
  d[big] := 42;
  WriteLn(IntToStr(d[1]));
end.
