{ A 1 MB string built by appending a 32-byte piece 32768 times. }
var s, p: string; i: Integer;
begin
  p := 'abcdefghijklmnopqrstuvwxyz01234;';
  s := '';
  for i := 1 to 32768 do
    s := s + p;
  WriteLn(IntToStr(Length(s)));
end.
