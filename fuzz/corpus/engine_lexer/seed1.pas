program P;
var i: Integer;
begin
  i := $FF + 1.5e3; { comment } (* c *) // x
  s := 'it''s'#13#10;
end.
