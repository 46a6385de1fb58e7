{ Texts handed by value to built-in routines are read in place: each routine
  still sees the value of the call, also when its result or a var argument
  is the same variable, and an argument made after the text by a script
  function that changes it does not change what the routine reads. A text
  grown by a call's result (a := a + F(x)) sees the call's change of a, as
  Free Pascal does. }
var
  s, t: string;
  n: Integer;

function Change: string;
begin
  s := 'changed';
  Result := 'a';
end;

function Grow(x: Integer): string;
begin
  Result := IntToStr(x);
end;

function Touch: string;
begin
  t := t + '*';
  Result := '+';
end;

begin
  s := 'hello world';
  s := Copy(s, 2, 4);
  WriteLn(s);
  s := UpperCase(s);
  WriteLn(s);
  s := '  pad  ';
  s := Trim(s);
  WriteLn('[' + s + ']');
  s := 'abc';
  Insert(s, s, 2);
  WriteLn(s);
  s := 'abc';
  WriteLn(IntToStr(Pos(s, s)) + ' ' + IntToStr(Length(s)));
  s := 'banana';
  WriteLn(IntToStr(Pos(Change, s)));
  WriteLn(s);
  s := '42';
  n := StrToInt(s) + Length(s);
  WriteLn(IntToStr(n));
  t := '';
  for n := 1 to 5 do t := t + Grow(n);
  WriteLn(t);
  t := 'x';
  t := t + Touch;
  WriteLn(t);
  t := '';
  while Length(t) < 100000 do t := t + Grow(Length(t) mod 10);
  WriteLn(IntToStr(Length(t)) + ' ' + Copy(t, 99991, 10));
end.
