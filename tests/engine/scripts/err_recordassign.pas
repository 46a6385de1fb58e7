type
  TA = record X: Integer; end;
  TB = record S: string; end;
var a: TA; b: TB;
begin
  a.X := 1;
  b := a;
end.
