{ Conditions between strings (variables and text constants, every ordering,
  bytes above 127 ordered as unsigned), string temporaries, copies passed as
  arguments and string assignments in a loop. }
var a, b: String; i: Integer;

function Tag(t: String; n: Integer): String;
begin
  Result := t + '-' + IntToStr(n);
end;

begin
  a := 'abc'; b := 'abd';
  if a < b then WriteLn('lt1');
  if a > b then WriteLn('gt1');
  if a <= 'abc' then WriteLn('le1');
  if a >= 'abd' then WriteLn('ge1');
  if a = 'abc' then WriteLn('eq1');
  if a <> 'abc' then WriteLn('ne1');
  if 'ab' < a then WriteLn('lt2');
  b := '';
  if b < a then WriteLn('lt3');
  if a <> b then WriteLn('ne2');
  if b = '' then WriteLn('empty');
  b := 'Z';
  if b < 'a' then WriteLn('lt4');
  b := #200;
  if b > 'z' then WriteLn('gt2');
  for i := 1 to 3 do
  begin
    b := b + IntToStr(i);
    if b = #200'12' then WriteLn('eq2 ' + IntToStr(i));
  end;
  a := b;
  b := 'x';
  WriteLn(IntToStr(Length(a)) + ' ' + b);
  for i := 1 to 3 do
  begin
    a := Tag('t', i);
    if a >= 't-2' then WriteLn(a) else WriteLn('before ' + a);
  end;
end.
