{ Arrays large enough that their items are made in one piece: growing,
  shrinking and growing again, texts and records as items, an item that
  outlives its array as a var parameter, a static array, and an index past
  the end of a big array. }
type
  TEntry = record
    Key: string;
    N: Integer;
  end;
var
  a: array of Integer;
  t: array of string;
  r: array of TEntry;
  box: array[0..99] of Integer;
  i, s: Integer;

procedure DropAll(var X: Integer);
begin
  SetArrayLength(a, 0);
  X := X + 1;
  WriteLn('kept ' + IntToStr(X) + ', length ' + IntToStr(GetArrayLength(a)));
end;

begin
  SetArrayLength(a, 1000);
  for i := 0 to 999 do a[i] := i * 3;
  s := 0;
  for i := 0 to 999 do s := s + a[i];
  WriteLn(IntToStr(s));
  SetArrayLength(a, 10);
  SetArrayLength(a, 200);
  WriteLn(IntToStr(a[9]) + ' ' + IntToStr(a[10]) + ' ' + IntToStr(a[199]));
  SetArrayLength(t, 100);
  for i := 0 to 99 do t[i] := 'item ' + IntToStr(i);
  SetArrayLength(t, 60);
  SetArrayLength(t, 120);
  WriteLn(t[59] + '|' + t[60] + '|' + t[119]);
  SetArrayLength(r, 64);
  for i := 0 to 63 do
  begin
    r[i].Key := 'k' + IntToStr(i);
    r[i].N := i * i;
  end;
  WriteLn(r[63].Key + ' ' + IntToStr(r[63].N) + ' ' + r[0].Key);
  for i := 0 to 99 do box[i] := 100 - i;
  WriteLn(IntToStr(box[0] + box[99]));
  SetArrayLength(a, 500);
  a[250] := 41;
  DropAll(a[250]);
  SetArrayLength(a, 300);
  i := 300;
  a[i] := 1;
  WriteLn('not reached');
end.
