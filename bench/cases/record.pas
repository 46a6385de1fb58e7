{ Reads and writes of record fields, 10^6 times. }
type
  TPoint3 = record
    X, Y, Z: Integer;
  end;
var p, q: TPoint3; i, s: Integer;
begin
  p.X := 1; p.Y := 2; p.Z := 3;
  q.X := 0; q.Y := 0; q.Z := 0;
  s := 0;
  for i := 1 to 1000000 do
  begin
    q.X := (q.X + p.Y) and 1023;
    q.Y := (q.Y + q.X + i) and 1023;
    q.Z := (q.Z + p.X * q.Y + p.Z) and 1023;
    s := (s + q.Z) and 1048575;
  end;
  WriteLn(IntToStr(s));
end.
