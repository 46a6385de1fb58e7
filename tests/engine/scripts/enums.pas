type
  TDay = (Mon, Tue, Wed, Thu, Fri);
var
  d: TDay;
  i: Integer;
  s: string;

function Name(x: TDay): string;
begin
  case x of
    Mon: Result := 'Mon';
    Wed: Result := 'Wed';
  else
    Result := '?';
  end;
end;

begin
  s := '';
  for i := 0 to 4 do
  begin
    d := TDay(i);
    s := s + Name(d);
    if d = Fri then s := s + '!';
    if d <> Mon then s := s + IntToStr(Ord(d));
    s := s + ' ';
  end;
  WriteLn(s);
  d := Thu;
  i := Integer(d) * 10;
  WriteLn(IntToStr(i));
end.
