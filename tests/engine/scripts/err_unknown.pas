begin
  WriteLn(Missing);
end.
