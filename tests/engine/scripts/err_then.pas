var i: Integer;
begin
  i := 1;
  if i = 1; WriteLn('x');
end.
