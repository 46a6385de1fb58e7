{ 10^6 calls of a method of a native object (the host's TBenchLamp, a
  TComponent whose method Dimmed is C++): each call checks the object and
  crosses from the script into native code and back. The Lua twin calls a
  method of a native object too (a userdata of the C module lamp.c). }
var L: TBenchLamp; i, s: Integer;
begin
  L := BenchLamp;
  s := 0;
  for i := 1 to 1000000 do
    s := (s + L.Dimmed(i)) and 1048575;
  WriteLn(IntToStr(s));
end.
