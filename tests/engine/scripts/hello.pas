program Hello;
{ A small tour of the script language: run it with
    nyscript demo/hello.pas
  and type a few lines (end with Ctrl+D). }

type
  TShape = (Circle, Square, Triangle);
  TShapes = set of TShape;
  TItem = record
    Name: string;
    Count: Integer;
  end;
  TFormatter = function(const Value: Integer): string;

var
  Items: array of TItem;
  Seen: TShapes;
  Shape: TShape;
  Line, Text: string;
  I, Total: Integer;
  Format: TFormatter;

function Stars(Value: Integer): string;
var K: Integer;
begin
  Result := '';
  for K := 1 to Value do Result := Result + '*';
end;

function ShapeName(S: TShape): string;
begin
  case S of
    Circle: Result := 'circle';
    Square: Result := 'square';
  else
    Result := 'triangle';
  end;
end;

procedure AddItem(AName: string; ACount: Integer);
var N: Integer;
begin
  N := GetArrayLength(Items);
  SetArrayLength(Items, N + 1);
  with Items[N] do
  begin
    Name := AName;
    Count := ACount;
  end;
end;

begin
  WriteLn('Dobrý den, světe!');

  AddItem('apples', 3);
  AddItem('pears', 5);
  Format := @Stars;
  Total := 0;
  for I := 0 to GetArrayLength(Items) - 1 do
  begin
    WriteLn(Padr(Items[I].Name, 8) + Format^(Items[I].Count));
    Total := Total + Items[I].Count;
  end;
  WriteLn('total ' + IntToStr(Total));

  Seen := [Circle, Triangle];
  for I := 0 to 2 do
  begin
    Shape := TShape(I);
    if Shape in Seen then WriteLn(ShapeName(Shape) + ' seen');
  end;

  I := 0;
  while not EoF do
  begin
    Line := ReadLn;
    if Line = '' then continue;
    I := I + 1;
    try
      if StrToIntDef(Line, -1) < 0 then RaiseException(erCustomError, 'not a number');
      Text := IntToStr(StrToInt(Line) * 2);
    except
      Text := ExceptionParam;
    end;
    WriteLn(IntToStr(I) + ': ' + UpperCase(Line) + ' -> ' + Text);
  end;
  Log('read ' + IntToStr(I) + ' lines');
end.
