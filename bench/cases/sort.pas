{ Quick sort of 100 000 pseudo-random integers in script code. }
var
  a: array of Integer;
  i, x, bad: Integer;

procedure QSort(lo, hi: Integer);
var i, j, p, t: Integer;
begin
  i := lo;
  j := hi;
  p := a[(lo + hi) div 2];
  while i <= j do
  begin
    while a[i] < p do i := i + 1;
    while a[j] > p do j := j - 1;
    if i <= j then
    begin
      t := a[i];
      a[i] := a[j];
      a[j] := t;
      i := i + 1;
      j := j - 1;
    end;
  end;
  if lo < j then QSort(lo, j);
  if i < hi then QSort(i, hi);
end;

begin
  SetArrayLength(a, 100001);
  x := 1;
  for i := 1 to 100000 do
  begin
    x := (x * 75 + 74) mod 65537;
    a[i] := x;
  end;
  QSort(1, 100000);
  bad := 0;
  for i := 2 to 100000 do
    if a[i - 1] > a[i] then bad := bad + 1;
  WriteLn(IntToStr(a[1] + a[50000] + a[100000] + bad));
end.
