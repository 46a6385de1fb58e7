var i: Integer; d: Double;
begin
  d := 1.5;
  i := d;
end.
