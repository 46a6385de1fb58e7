{ 10^6 calls of a method of a native object (the host's). }
var L: TBenchLamp; i, s: Integer;
begin
  L := BenchLamp;
  s := 0;
  for i := 1 to 1000000 do
    s := (s + L.Dimmed(i)) and 1048575;
  WriteLn(IntToStr(s));
end.
