{ 5 * 10^6 iterations of a loop of Double sums and products. }
var
  i: Integer;
  x, s: Double;
begin
  x := 0;
  s := 0;
  for i := 1 to 5000000 do
  begin
    x := x + 0.25;
    s := s * 0.5 + x * 1.5;
  end;
  WriteLn(IntToStr(Trunc(s)));
end.
