{ Routines on short strings, 10^6 times: IntToStr, Copy, Pos, StrToInt and
  a comparison. }
var i, s, p: Integer; t, u: string;
begin
  s := 0;
  for i := 1 to 1000000 do
  begin
    t := 'item-' + IntToStr(i);
    u := Copy(t, 6, 3);
    p := Pos('-', t);
    s := (s + StrToInt(u) + p) and 1048575;
    if u < '500' then s := (s + 1) and 1048575;
  end;
  WriteLn(IntToStr(s));
end.
