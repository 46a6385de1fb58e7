program TemporaryNames;
{ The temporary folder, and a name made for a file in it. }
uses NyStd;
begin
  WriteLn(nyTemporary);
  WriteLn(nyTemporaryFileName('x', '.txt'));
end.
