{ Loop bounds computed into a temporary and items of items selected through
  a temporary pointer: every pass reads the bound again, each operator and
  each kind of operand, types that differ, rows that are missing and an index
  past the end. }
type
  TRow = array of Integer;
  TGrid = array of TRow;
  TBytes = array of array of Byte;
  TPair = record
    X, Y: Integer;
  end;
  TPairs = array of TPair;
var
  g: TGrid;
  bytes: TBytes;
  pairs: TPairs;
  i, j, k, n, m, s, steps: Integer;
  c, cm: Cardinal;
  b: Byte;
  line: string;

function Three: Integer;
begin
  steps := steps + 1;
  Result := 3;
end;

procedure Fill(var Grid: TGrid; Size: Integer);
var r, q: Integer;
begin
  SetArrayLength(Grid, Size);
  for r := 0 to Size - 1 do
  begin
    SetArrayLength(Grid[r], Size);
    for q := 0 to Size - 1 do Grid[r][q] := r * 10 + q;
  end;
end;

function SumLocal(Size: Integer): Integer;
var r, q, t: Integer; h: TGrid;
begin
  Fill(h, Size);
  t := 0;
  for r := 0 to Size - 1 do
    for q := Size - 1 downto 0 do
      t := t + h[r][q] * h[q][r];
  Result := t;
end;

begin
  { The bound changes in the body: read again before every pass. }
  n := 5;
  s := 0;
  for i := 0 to n - 1 do
  begin
    s := s + i;
    if i = 1 then n := 3;
  end;
  WriteLn('shrunk ' + IntToStr(s) + ' ' + IntToStr(i));
  n := 2;
  s := 0;
  for i := 0 to n + 1 do
  begin
    s := s * 10 + i;
    if n < 6 then n := n + 1;
  end;
  WriteLn('grown ' + IntToStr(s));
  s := 0;
  for i := 10 downto n * 2 do s := s + 1;
  WriteLn('downto ' + IntToStr(s) + ' ' + IntToStr(n));
  { Every operator of a bound, a bound that is empty at once, a function. }
  s := 0;
  for i := 0 to n and 3 do s := s + 1;
  for i := 0 to n or 8 do s := s + 1;
  for i := 0 to n xor 1 do s := s + 1;
  for i := 0 to n * 2 do s := s + 1;
  for i := 5 to n - 20 do s := s + 1000;
  WriteLn('operators ' + IntToStr(s));
  steps := 0;
  s := 0;
  for i := 0 to Three - 1 do s := s + 1;
  WriteLn('function ' + IntToStr(s) + ' ' + IntToStr(steps));
  { Cardinal loops, and a Byte counter against an Integer bound. }
  cm := 4;
  k := 0;
  for c := 1 to cm - 1 do k := k + Integer(c);
  m := 300;
  for b := 250 to m - 46 do k := k + b;
  WriteLn('types ' + IntToStr(k) + ' ' + IntToStr(b));
  { Integer and Cardinal assigned to each other keep their bits. }
  i := -5;
  c := i;
  cm := 4294967295;
  k := cm;
  WriteLn('bits ' + IntToStr(k) + ' ' + IntToStr(c mod 1000));

  { Items of items: read, written, every operator, both sides one row. }
  Fill(g, 4);
  s := 0;
  for i := 0 to 3 do
    for j := 0 to 3 do
      s := s + g[i][j] * g[j][i];
  WriteLn('product ' + IntToStr(s));
  g[1][2] := g[2][1];
  g[0][0] := g[0][3];
  g[3][3] := g[3][3] + g[1][1];
  g[3][2] := g[3][2] - g[2][2];
  g[2][3] := g[2][3] * g[3][1];
  g[2][2] := g[2][2] and g[1][3];
  g[1][1] := g[1][1] or g[0][2];
  g[0][1] := g[0][1] xor g[1][0];
  line := '';
  for i := 0 to 3 do
    for j := 0 to 3 do line := line + ' ' + IntToStr(g[i][j]);
  WriteLn('grid' + line);
  WriteLn('local ' + IntToStr(SumLocal(3)));
  { Records in elements, and Byte elements into an Integer (types differ). }
  SetArrayLength(pairs, 3);
  for i := 0 to 2 do
  begin
    pairs[i].X := i;
    pairs[i].Y := pairs[i].X * 7;
    pairs[i].X := pairs[i].X + pairs[i].Y;
  end;
  WriteLn('pairs ' + IntToStr(pairs[2].X) + ' ' + IntToStr(pairs[2].Y));
  SetArrayLength(bytes, 2);
  SetArrayLength(bytes[1], 2);
  bytes[1][1] := 200;
  s := 1;
  s := s + bytes[1][1];
  bytes[1][0] := bytes[1][1] + 100;
  WriteLn('bytes ' + IntToStr(s) + ' ' + IntToStr(bytes[1][0]));
  { A missing row and an index past the end fail as they should. }
  try
    s := s + bytes[0][0];
  except
    WriteLn('missing row: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    s := s + g[1][4];
  except
    WriteLn('past the end: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  i := 4;
  g[i][0] := 1;
end.
