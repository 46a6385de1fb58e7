{ Texts grown in place: a text appended to itself, constants, an empty
  text, a character, a parameter, a var parameter and an element. }
var
  s, t: string;
  parts: array of string;
  c: Char;
  i: Integer;

procedure AddTo(var Target: string; Piece: string);
begin
  Target := Target + Piece;
  Piece := Piece + Piece;
  Target := Target + Piece;
end;

begin
  s := 'ab';
  s := s + s;
  s := s + s;
  WriteLn(s + ' ' + IntToStr(Length(s)));
  t := '';
  t := t + '';
  t := t + 'x';
  t := t + t + 'y';
  WriteLn(t);
  c := 'z';
  t := t + c;
  WriteLn(t);
  AddTo(t, '12');
  WriteLn(t);
  SetArrayLength(parts, 2);
  parts[0] := 'p';
  for i := 1 to 3 do parts[0] := parts[0] + IntToStr(i);
  parts[1] := parts[1] + parts[0];
  WriteLn(parts[0] + '/' + parts[1]);
  s := '';
  for i := 1 to 2000 do s := s + 'abcdefghijklmnopqrstuvwxyz';
  WriteLn(IntToStr(Length(s)) + ' ' + Copy(s, 51990, 11));
end.
