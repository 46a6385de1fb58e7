procedure Say(const S: String);
begin
  WriteLn(S);
end;

begin
  Say('ahoj');
end.
