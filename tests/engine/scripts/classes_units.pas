// The runner's host imports the Classes unit: a string list sorted in Czech
// order, name=value lines and a bit set that grows.
program ClassesUnits;
uses Classes;
var
  L: TStringList;
  B: TBits;
  I: Integer;
begin
  L := TStringList.Create;
  try
    L.Add('chléb');
    L.Add('cukr');
    L.Add('čaj');
    L.Add('hrách');
    L.Sort;
    for I := 0 to L.Count - 1 do WriteLn(L.Strings[I]);
    L.Clear;
    L.Values['a'] := '1';
    if L.Text = 'a=1'#13#10 then WriteLn('text ok');
  finally
    L.Free;
  end;
  B := TBits.Create;
  B.Bits[5] := True;
  WriteLn('bits ' + IntToStr(B.Size));
  B.Free;
end.
