{ Fields of array items read, written and compared in loops: Integer,
  Byte, Char, string and Boolean fields, conditions that hold and fail, the
  index changed between statements, an item passed by reference, and a
  comparison that reads past the end of the array. }
type
  TItem = record
    X, V: Integer;
    B: Byte;
    C: Char;
    Name: string;
    On: Boolean;
  end;
var
  a: array of TItem;
  i, k, n, hits, low, big, cs: Integer;

procedure Twice(var X: Integer);
begin
  X := X * 2;
end;

begin
  n := 40;
  SetArrayLength(a, n);
  for i := 0 to n - 1 do
  begin
    a[i].X := i;
    a[i].V := i mod 3 + 1;
    a[i].B := i * 7;
    if i mod 2 = 0 then a[i].C := 'e' else a[i].C := 'o';
    a[i].Name := 'n' + IntToStr(i mod 4);
    a[i].On := i mod 5 = 0;
  end;
  hits := 0; low := 0; big := 0; cs := 0;
  for k := 1 to 5 do
    for i := 0 to n - 1 do
    begin
      a[i].X := (a[i].X + a[i].V) and 63;
      if a[i].X < 16 then hits := hits + 1;
      if a[i].X >= a[i].V * 10 then low := low + a[i].V;
      if a[i].B > 100 then big := big + 1;
      if a[i].C = 'o' then cs := cs + 1;
      if a[i].Name = 'n1' then cs := cs + 100;
      if a[i].On then cs := cs + 10000;
    end;
  WriteLn(IntToStr(hits) + ' ' + IntToStr(low) + ' ' + IntToStr(big) + ' ' + IntToStr(cs));
  i := 3;
  Twice(a[i].X);
  if a[i].X <> 2 * ((3 + 5 * 1) and 63) then WriteLn('wrong') else WriteLn('by reference ' + IntToStr(a[i].X));
  a[20].X := a[21].X;
  i := 0;
  while a[i].X <> a[i + 1].X do
    i := i + 1;
  WriteLn('first pair at ' + IntToStr(i));
  i := n;
  if a[i].X < 64 then WriteLn('not reached');
end.
