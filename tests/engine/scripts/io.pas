var line: string; n: Integer;
begin
  n := 0;
  while not EoF do
  begin
    line := ReadLn;
    n := n + 1;
    WriteLn(IntToStr(n) + ': ' + line);
  end;
  Log('lines ' + IntToStr(n));
  WriteLn('Přihlášení');
  WriteLn(#200 + #65 + IntToStr(Ord(#200)) + IntToStr(Length(#154#155)));
end.
