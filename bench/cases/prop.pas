{ 10^6 reads of a published property of a native object (the host's). }
var L: TBenchLamp; i, s: Integer;
begin
  L := BenchLamp;
  s := 0;
  for i := 1 to 1000000 do
    s := (s + L.Level) and 1048575;
  WriteLn(IntToStr(s));
end.
