{ A string grown to 1 MB one 32-byte piece at a time, its length tested in
  the loop's condition at every turn. }
var s, p: string;
begin
  p := 'abcdefghijklmnopqrstuvwxyz01234;';
  s := '';
  while Length(s) < 1048576 do
    s := s + p;
  WriteLn(IntToStr(Length(s)));
end.
