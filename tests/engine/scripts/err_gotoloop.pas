label Done;
var i: Integer;
begin
  i := 0;
  while i < 10 do
  begin
    i := i + 1;
    if i = 5 then goto Done;
  end;
Done:
  WriteLn(IntToStr(i));
end.
