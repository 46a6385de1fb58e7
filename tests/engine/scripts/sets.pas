type
  TColor = (Red, Green, Blue);
  TColors = set of TColor;
  TChars = set of Char;
var
  c: TColor;
  cs, cs2: TColors;
  ch: TChars;
  i: Integer;
begin
  cs := [Red, Blue];
  c := Green;
  if c in cs then WriteLn('green in') else WriteLn('green out');
  cs := cs + [Green];
  if c in cs then WriteLn('green in') else WriteLn('green out');
  cs := cs - [Red];
  if Red in cs then WriteLn('red in') else WriteLn('red out');
  ch := ['a', 'b'];
  if 'b' in ch then WriteLn('b in');
  cs2 := [Green, Blue];
  if cs = cs2 then WriteLn('equal');
  cs2 := [Green];
  if cs2 <= cs then WriteLn('subset');
  WriteLn(IntToStr(Ord(c)));
  i := 2;
  c := TColor(i);
  if c = Blue then WriteLn('blue');
end.
