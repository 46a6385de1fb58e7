type
  TPoint = record
    X: Integer;
    Y: Integer;
  end;
  TLine = record
    A: TPoint;
    B: TPoint;
    Name: string;
  end;
var
  p, q: TPoint;
  l: TLine;
  i: Integer;

procedure Move(var Pt: TPoint; D: Integer);
begin
  Pt.X := Pt.X + D;
  Pt.Y := Pt.Y - D;
end;

begin
  p.X := 1; p.Y := 2;
  q := p;
  q.X := 5;
  WriteLn(IntToStr(p.X) + ',' + IntToStr(p.Y) + ' ' + IntToStr(q.X));
  Move(p, 10);
  WriteLn(IntToStr(p.X) + ',' + IntToStr(p.Y));
  with p do
  begin
    X := 100;
    Y := X + 1;
  end;
  WriteLn(IntToStr(p.X) + ',' + IntToStr(p.Y));
  with l, A do
  begin
    X := 7;
    Name := 'line';
    B.Y := 9;
  end;
  WriteLn(l.Name + ' ' + IntToStr(l.A.X) + ' ' + IntToStr(l.B.Y));
  for i := 1 to 3 do
    with l.B do
    begin
      if i = 2 then continue;
      X := X + i;
    end;
  WriteLn(IntToStr(l.B.X));
end.
