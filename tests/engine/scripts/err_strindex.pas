var s: string; c: Char;
begin
  s := 'abc';
  c := s[1);
end.
