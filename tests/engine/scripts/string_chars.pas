{ Characters of strings read by index in loops: a count of letters, every
  kind of index (Integer, Byte, a constant, an expression), a var
  parameter's text, a character compared with a character variable, and an
  index past the end. }
var
  s, t: string;
  i, count, first: Integer;
  b: Byte;
  c: Char;

function Vowels(var Text: string): Integer;
var i: Integer;
begin
  Result := 0;
  for i := 1 to Length(Text) do
    if (Text[i] = 'a') or (Text[i] = 'e') or (Text[i] = 'o') then Result := Result + 1;
end;

begin
  s := 'the quick brown fox jumps over the lazy dog';
  count := 0;
  for i := 1 to Length(s) do
    if s[i] = 'o' then count := count + 1;
  WriteLn('o: ' + IntToStr(count));
  c := 'u';
  first := 0;
  for i := Length(s) downto 1 do
    if s[i] = c then first := i;
  WriteLn('first u at ' + IntToStr(first));
  b := 5;
  t := '';
  for i := 1 to 4 do t := t + s[i * 2] + s[b];
  WriteLn(t + ' ' + s[1] + s[Length(s)]);
  WriteLn('vowels ' + IntToStr(Vowels(s)));
  i := 0;
  while s[i + 1] <> ' ' do i := i + 1;
  WriteLn('first word ' + IntToStr(i));
  i := Length(s) + 1;
  if s[i] = 'g' then WriteLn('not reached');
end.
