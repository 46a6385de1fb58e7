var b: Byte; n: Integer; w: Word; sh: ShortInt;
begin
  n := 0;
  for b := 10 downto 0 do n := n + 1;
  WriteLn(IntToStr(n) + ' ' + IntToStr(b));
  n := 0;
  for b := 250 to 255 do n := n + b;
  WriteLn(IntToStr(n) + ' ' + IntToStr(b));
  n := 0;
  for sh := -128 to 127 do n := n + 1;
  WriteLn(IntToStr(n));
  n := 0;
  for w := 65534 to 65535 do n := n + 1;
  WriteLn(IntToStr(n));
end.
