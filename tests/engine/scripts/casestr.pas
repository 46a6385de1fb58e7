var s: string; i: Integer;

function Kind(x: Integer): string;
begin
  case x of
    1: Result := 'one';
    2: Result := 'two';
    2: Result := 'second two';
  else
    Result := 'many';
  end;
end;

begin
  for i := 0 to 3 do WriteLn(Kind(i));
  s := 'beta';
  case s of
    'alpha': WriteLn('A');
    'beta': WriteLn('B');
  end;
  case s + 'x' of
    'betax': WriteLn('concat');
  else WriteLn('no');
  end;
  { break out of a case inside a loop pops the case's temporaries }
  for i := 1 to 5 do
    case i of
      3: break;
    else
      Write(IntToStr(i));
    end;
  WriteLn('');
end.
