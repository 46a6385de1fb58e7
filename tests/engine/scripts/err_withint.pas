var i: Integer;
begin
  i := 1;
  with i do WriteLn('x');
end.
