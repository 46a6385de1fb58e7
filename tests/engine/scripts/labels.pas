label Again, Skip;
var i: Integer; s: string;

function Find(x: Integer): string;
label Found, Again;
var k: Integer;
begin
  Result := 'none';
  k := 0;
Again:
  k := k + 1;
  if k = x then goto Found;
  if k < 5 then goto Again;
  exit;
Found:
  Result := 'found ' + IntToStr(k);
end;

begin
  i := 0; s := '';
Again:
  i := i + 1;
  s := s + IntToStr(i);
  if i < 3 then goto Again;
  goto Skip;
  s := s + 'never';
Skip:
  WriteLn(s);
  WriteLn(Find(4));
  WriteLn(Find(9));
end.
