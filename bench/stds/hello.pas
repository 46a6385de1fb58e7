program Hello;
uses NyStd;
begin
  WriteLn(nyUpperCase('hello, ') + nyTrim('  world  '));
end.
