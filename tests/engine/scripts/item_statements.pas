{ Statements on the fields of one array item selected by a global index:
  Integer fields updated from each other, from constants and from a global,
  Cardinal, Byte and string fields beside them, a statement whose call moves
  the index, one whose call resizes the array, and a write past the end. }
type
  TCell = record
    X, V: Integer;
    C: Cardinal;
    B: Byte;
    Name: string;
  end;
var
  a: array of TCell;
  i, k, n, s, g: Integer;

function Bump: Integer;
begin
  i := i + 1;
  Result := 1;
end;

function Grow: Integer;
begin
  SetArrayLength(a, GetArrayLength(a) + 1);
  Result := 0;
end;

begin
  n := 8;
  g := 3;
  SetArrayLength(a, n);
  for i := 0 to n - 1 do
  begin
    a[i].X := i;
    a[i].V := i * 3 + 1;
    a[i].C := i;
    a[i].B := i;
    a[i].Name := 'c' + IntToStr(i);
  end;
  for k := 1 to 3 do
    for i := 0 to n - 1 do
    begin
      a[i].X := (a[i].X * 5 + a[i].V - g) xor 7;
      a[i].V := a[i].V + a[i].X and 15;
      a[i].C := a[i].C + 2;
      a[i].B := a[i].B + 200;
      a[i].Name := a[i].Name + IntToStr(a[i].X mod 10);
    end;
  s := 0;
  for i := 0 to n - 1 do
    s := s + a[i].X + a[i].V + a[i].C + a[i].B;
  WriteLn(IntToStr(s) + ' ' + a[2].Name + ' ' + a[7].Name);
  i := 2;
  a[i].X := a[i].X + Bump;
  WriteLn(IntToStr(i) + ' ' + IntToStr(a[2].X) + ' ' + IntToStr(a[3].X));
  i := n - 1;
  a[i].V := a[i].X + Grow;
  WriteLn(IntToStr(GetArrayLength(a)) + ' ' + IntToStr(a[i].V));
  i := GetArrayLength(a);
  a[i].X := a[i].X + 1;
  WriteLn('not reached');
end.
