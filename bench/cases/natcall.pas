{ 10^6 calls of a native function (NatAbs, registered by the host). }
var i, s: Integer;
begin
  s := 0;
  for i := 1 to 1000000 do
    s := (s + NatAbs(i)) and 1048575;
  WriteLn(IntToStr(s));
end.
