{ Elements read and written inside loops: static arrays with a low bound
  other than 0, dynamic arrays, arrays of records, strings and variants,
  elements passed by reference, an element assigned from another of the same
  array, an element chosen by an element, and indexes out of range on read
  and write (caught, then one left uncaught at the end). }
type
  TPoint = record
    X, Y: Integer;
    Name: string;
  end;
  TSmall = array[5..9] of Integer;
  TFlags = array[-2..2] of Boolean;
var
  st: TSmall;
  fl: TFlags;
  dyn: array of Integer;
  bytes: array of Byte;
  pts: array of TPoint;
  strs: array of string;
  vars: array of Variant;
  grid: array of array of Integer;
  i, j, t, s, lo: Integer;
  line: string;
  v: Variant;
  bools: array of Boolean;

procedure Twice(var X: Integer);
begin
  X := X * 2;
end;

procedure Mark(var P: TPoint; Tag: string);
begin
  P.Name := P.Name + Tag;
  P.Y := P.Y + 1;
end;

procedure Swap(var A, B: Integer);
var
  T: Integer;
begin
  T := A;
  A := B;
  B := T;
end;

function Sum(A: array of Integer): Integer;
var
  k: Integer;
begin
  Result := 0;
  for k := 0 to GetArrayLength(A) - 1 do Result := Result + A[k];
end;

begin
  { a static array from 5 to 9: written and read through a variable index }
  for i := 5 to 9 do st[i] := i * i;
  s := 0;
  for i := 5 to 9 do s := s + st[i];
  st[7] := st[5] + st[9];
  WriteLn(IntToStr(s) + ' ' + IntToStr(st[7]) + ' ' + IntToStr(st[i - 4]));
  for i := -2 to 2 do fl[i] := i mod 2 = 0;
  line := '';
  for i := -2 to 2 do
    if fl[i] then line := line + 'T' else line := line + 'F';
  if not fl[-1] then line := line + '!';
  WriteLn(line);

  { a dynamic array: fill, read, aliasing }
  SetArrayLength(dyn, 10);
  for i := 0 to 9 do dyn[i] := (i * 7) mod 10;
  for i := 1 to 9 do dyn[i] := dyn[i] + dyn[i - 1];
  dyn[0] := dyn[0];
  dyn[3] := dyn[9];
  i := 2; j := 5;
  dyn[i] := dyn[j];
  dyn[dyn[0]] := 77;
  t := dyn[dyn[1] mod 10];
  line := '';
  for i := 0 to 9 do line := line + IntToStr(dyn[i]) + ' ';
  WriteLn(line + '/ ' + IntToStr(t));
  { elements by reference, and the same element twice }
  Twice(dyn[4]);
  i := 4;
  Twice(dyn[i]);
  Swap(dyn[1], dyn[2]);
  Swap(dyn[3], dyn[3]);
  WriteLn(IntToStr(dyn[1]) + ' ' + IntToStr(dyn[2]) + ' ' + IntToStr(dyn[3]) + ' ' + IntToStr(dyn[4]) + ' ' +
    IntToStr(Sum(dyn)));
  { bytes: wrapping on write, compared as numbers }
  SetArrayLength(bytes, 4);
  for i := 0 to 3 do bytes[i] := i * 100;
  s := 0;
  for i := 0 to 3 do
    if bytes[i] > 50 then s := s + bytes[i];
  WriteLn(IntToStr(s) + ' ' + IntToStr(bytes[3]));

  { records: fields written and read by a variable index, by reference }
  SetArrayLength(pts, 4);
  for i := 0 to 3 do
  begin
    pts[i].X := i;
    pts[i].Y := 10 - i;
    pts[i].Name := 'p' + IntToStr(i);
  end;
  for i := 0 to 3 do
  begin
    pts[i].X := pts[i].X + pts[i].Y;
    if pts[i].X > 9 then pts[i].Name := pts[i].Name + '+';
  end;
  pts[0] := pts[3];
  pts[3].X := 99;
  Mark(pts[1], '*');
  i := 2;
  Mark(pts[i], '#');
  line := '';
  for i := 0 to 3 do line := line + pts[i].Name + ':' + IntToStr(pts[i].X) + ',' + IntToStr(pts[i].Y) + ' ';
  WriteLn(line);

  { strings: elements and their characters }
  SetArrayLength(strs, 3);
  for i := 0 to 2 do strs[i] := 'ab' + IntToStr(i);
  strs[1] := strs[2] + strs[0];
  line := strs[1];
  s := 0;
  for i := 1 to Length(line) do
    if line[i] = 'b' then s := s + i;
  line[1] := 'Z';
  WriteLn(strs[0] + ' ' + strs[1] + ' ' + line + ' ' + IntToStr(s));

  { variants: numbers and texts in one array }
  SetArrayLength(vars, 3);
  vars[0] := 5;
  vars[1] := 'x';
  vars[2] := vars[0];
  vars[2] := vars[2] + 1;
  v := vars[1];
  WriteLn(IntToStr(vars[2]) + ' ' + v + ' ' + vars[1]);

  { rows of rows }
  SetArrayLength(grid, 3);
  for i := 0 to 2 do
  begin
    SetArrayLength(grid[i], 3);
    for j := 0 to 2 do grid[i][j] := i * 3 + j;
  end;
  grid[1][1] := grid[2][grid[0][2]] + grid[grid[0][1]][0];
  grid[0] := grid[2];
  grid[0][0] := -1;
  line := '';
  for i := 0 to 2 do
    for j := 0 to 2 do line := line + IntToStr(grid[i][j]) + ' ';
  WriteLn(line);

  { the shapes of hot loops: a record field updated from fields of the same
    element, a condition on one, a row times a column, a Boolean sieve }
  for t := 1 to 3 do
    for i := 0 to 3 do
    begin
      pts[i].X := (pts[i].X + pts[i].Y) and 63;
      if pts[i].X < 32 then pts[i].Y := pts[i].Y + 1;
    end;
  s := 0;
  for i := 0 to 2 do
    for j := 0 to 2 do s := s + grid[i][j] * grid[j][i];
  SetArrayLength(bools, 30);
  for i := 0 to 29 do bools[i] := False;
  line := '';
  for i := 2 to 29 do
    if not bools[i] then
    begin
      line := line + IntToStr(i) + ' ';
      j := i * i;
      while j <= 29 do
      begin
        bools[j] := True;
        j := j + i;
      end;
    end;
  WriteLn(IntToStr(pts[0].X) + ',' + IntToStr(pts[0].Y) + ' ' + IntToStr(pts[3].X) + ',' + IntToStr(pts[3].Y) + ' ' +
    IntToStr(s) + ' ' + line);

  { indexes out of range, caught }
  i := 10;
  try
    s := dyn[i];
  except
    WriteLn('read past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  i := -1;
  try
    dyn[i] := 1;
  except
    WriteLn('write before the start: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  lo := 4;
  try
    st[lo] := 1;
  except
    WriteLn('static below its low bound: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    s := st[lo + 6];
  except
    WriteLn('static above its high bound: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  i := 4;
  try
    pts[i].X := 1;
  except
    WriteLn('record field past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    if pts[i].X > 0 then WriteLn('not reached');
  except
    WriteLn('record field read past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    strs[i] := 'x';
  except
    WriteLn('string past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  i := 30;
  try
    if not bools[i] then WriteLn('not reached');
  except
    WriteLn('Boolean past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    bools[i] := True;
  except
    WriteLn('Boolean written past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  j := 3;
  try
    s := grid[j][0] * 2;
  except
    WriteLn('row past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    grid[0][j] := grid[1][j - 1];
  except
    WriteLn('column written past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  SetArrayLength(dyn, 0);
  i := 0;
  try
    dyn[i] := dyn[i] + 1;
  except
    WriteLn('empty array: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  WriteLn(IntToStr(GetArrayLength(dyn)) + ' ' + IntToStr(st[5]));
  i := 3;
  bytes[i + 1] := 0;
  WriteLn('not reached');
end.
