{ 10^6 reads of a published property of a native object (the object is the
  host's to free). }
var L: TBenchLamp; i, s: Integer;
begin
  L := TBenchLamp.Create(nil);
  s := 0;
  for i := 1 to 1000000 do
    s := (s + L.Level) and 1048575;
  WriteLn(IntToStr(s));
end.
