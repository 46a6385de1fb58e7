{ Items of items: every kind of index at every level, read, written,
  passed by reference and named by with; the last reads past the end. }
type
  TRow = array of Integer;
  TGrid = array of TRow;
  TCube = array of TGrid;
  TCell = record
    V: Integer;
    Tags: array of string;
  end;
  TCells = array of array of TCell;
  TBox = array[1..3] of array[2..4] of Integer;
var
  g: TGrid;
  c: TCube;
  cells: TCells;
  box: TBox;
  i, j, k, n, s: Integer;
  b: Byte;
  w: Word;
  si: ShortInt;
  line: string;

procedure Bump(var X: Integer);
begin
  X := X + 100;
end;

function ByVar(var Grid: TGrid; var R, Col: Integer): Integer;
begin
  Grid[R][Col] := Grid[R][Col] + 1;
  Result := Grid[R][Col] * 10 + GetArrayLength(Grid[Col]);
end;

function ByValue(Grid: TGrid; R: Integer; Col: Byte): Integer;
begin
  Result := Grid[R][Col] * 2;
end;

begin
  n := 3;
  SetArrayLength(g, n);
  for i := 0 to n - 1 do
  begin
    SetArrayLength(g[i], n);
    for j := 0 to n - 1 do g[i][j] := i * 10 + j;
  end;
  b := 2; w := 1; si := 0;
  WriteLn(IntToStr(g[b][w]) + ' ' + IntToStr(g[w][si]) + ' ' + IntToStr(g[si][b]));
  WriteLn(IntToStr(g[1][2]) + ' ' + IntToStr(g[n - 1][n - 2]) + ' ' + IntToStr(g[b - 1][w + 1]));
  g[b][w] := g[w][b] + g[2][2];
  Bump(g[0][b]);
  i := 1; j := 1;
  WriteLn(IntToStr(ByVar(g, i, j)) + ' ' + IntToStr(ByValue(g, 2, b)));
  line := '';
  for i := 0 to n - 1 do
    for j := 0 to n - 1 do line := line + IntToStr(g[i][j]) + ' ';
  WriteLn(line);
  { three levels }
  SetArrayLength(c, 2);
  for i := 0 to 1 do
  begin
    SetArrayLength(c[i], 2);
    for j := 0 to 1 do
    begin
      SetArrayLength(c[i][j], 2);
      for k := 0 to 1 do c[i][j][k] := i * 100 + j * 10 + k;
    end;
  end;
  k := 1;
  c[1][0][k] := c[0][1][k] + c[1][1][0];
  s := 0;
  for i := 0 to 1 do
    for j := 0 to 1 do
      for k := 0 to 1 do s := s * 3 + c[i][j][k];
  WriteLn(IntToStr(s));
  { records in items, arrays in records }
  SetArrayLength(cells, 2);
  for i := 0 to 1 do
  begin
    SetArrayLength(cells[i], 2);
    for j := 0 to 1 do
    begin
      cells[i][j].V := i + j;
      SetArrayLength(cells[i][j].Tags, 2);
      cells[i][j].Tags[j] := 'x' + IntToStr(i);
    end;
  end;
  with cells[1][b - 1] do V := V + 7;
  i := 1; j := 0;
  WriteLn(IntToStr(cells[i][i].V) + ' ' + IntToStr(cells[i][j].V) + ' ' + cells[i][i].Tags[i] + cells[j][i].Tags[1]);
  { static arrays with their own bounds }
  for i := 1 to 3 do
    for j := 2 to 4 do box[i][j] := i * j;
  i := 3; w := 4;
  WriteLn(IntToStr(box[i][w]) + ' ' + IntToStr(box[2][3]) + ' ' + IntToStr(box[i - 1][w - 2]));
  { past the end through a negative index }
  si := -1;
  WriteLn(IntToStr(g[1][si]));
end.
