{ Errors and exits that leave temporaries behind on the stack: the code after
  them reads its locals and makes new temporaries again. }
var
  Total: Integer;

function Risky(N: Integer): Integer;
begin
  if N mod 3 = 0 then
    RaiseException(erCustomError, 'bad ' + IntToStr(N));
  Result := N * 10;
end;

function Sum(N: Integer): Integer;
var
  I, Acc: Integer;
begin
  Acc := 0;
  for I := 1 to N do
  begin
    try
      Acc := Acc + I * 2 + Risky(I) * 3 + I;
    except
      Acc := Acc - I;
    end;
  end;
  Result := Acc;
end;

function FirstAbove(Limit: Integer): Integer;
var
  I: Integer;
begin
  Result := -1;
  for I := 1 to 100 do
  begin
    try
      if I * I > Limit then
      begin
        Result := I;
        Exit;
      end;
    finally
      Total := Total + 1;
    end;
  end;
end;

function Nested(Depth: Integer): Integer;
begin
  if Depth = 0 then
    Result := Risky(3)
  else
    Result := Depth + Nested(Depth - 1) * 2;
end;

var
  I, K: Integer;
  S: string;
begin
  WriteLn(IntToStr(Sum(7)));
  Total := 0;
  WriteLn(IntToStr(FirstAbove(50)) + ' ' + IntToStr(Total));
  K := 0;
  try
    for I := 1 to 10 do
    begin
      if I = 4 then Break;
      try
        K := K + I * Risky(I + 1);
      finally
        K := K + 100;
      end;
    end;
  except
    K := K + 1000;
  end;
  WriteLn(IntToStr(K));
  S := '';
  for I := 1 to 5 do
  begin
    try
      S := S + IntToStr(I) + ':' + IntToStr(Risky(I) + I mod 3) + ' ';
    except
      S := S + ExceptionParam + ' ';
    end;
  end;
  WriteLn(S);
  try
    K := 1 + Nested(2);
  except
    K := K * 2;
  end;
  WriteLn(IntToStr(K));
end.
