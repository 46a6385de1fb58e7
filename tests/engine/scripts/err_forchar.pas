var c: Char;
begin
  for c := #65 to #70 do WriteLn(c);
end.
