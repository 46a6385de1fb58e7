program TemporaryNamesApart;
{ Reads its own mark and a count, asks that many temporary names with one
  prefix and writes each name's file at once with the mark and the name's
  number; prints each name. }
uses NyStd;
var
  I, N: Integer;
  Mark, Name: String;
begin
  Mark := ReadLn;
  N := StrToInt(ReadLn);
  for I := 1 to N do
  begin
    Name := nyTemporaryFileName('apart', '.txt');
    nyStringToFile(Name, Mark + ' ' + IntToStr(I));
    WriteLn(Name);
  end;
end.
