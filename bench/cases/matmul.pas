{ Two 150 x 150 matrices held in dynamic arrays, multiplied by index. }
type
  TRow = array of Integer;
  TMatrix = array of TRow;
var
  a, b, c: TMatrix;
  i, j, k, n, s: Integer;
begin
  n := 150;
  SetArrayLength(a, n);
  SetArrayLength(b, n);
  SetArrayLength(c, n);
  for i := 0 to n - 1 do
  begin
    SetArrayLength(a[i], n);
    SetArrayLength(b[i], n);
    SetArrayLength(c[i], n);
    for j := 0 to n - 1 do
    begin
      a[i][j] := (i * 7 + j * 3) mod 10;
      b[i][j] := (i * 5 + j) mod 10;
    end;
  end;
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do
    begin
      s := 0;
      for k := 0 to n - 1 do
        s := s + a[i][k] * b[k][j];
      c[i][j] := s;
    end;
  s := 0;
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do
      s := (s + c[i][j] * (i + j + 1)) and 1048575;
  WriteLn(IntToStr(s));
end.
