var s: string;
begin
  s := 'abc';
  s[1] := 65;
end.
