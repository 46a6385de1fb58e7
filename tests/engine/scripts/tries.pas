var i, n: Integer; s: string;

procedure Fail;
begin
  RaiseException(erCustomError, 'boom');
end;

function Guarded: string;
begin
  Result := 'start';
  try
    Result := Result + ' body';
    exit;
  finally
    Result := Result + ' finally';
  end;
  Result := 'not reached';
end;

begin
  try
    WriteLn('try');
    Fail;
    WriteLn('not reached');
  except
    WriteLn('caught ' + ExceptionParam);
  end;
  try
    WriteLn('try2');
  finally
    WriteLn('finally2');
  end;
  try
    try
      Fail;
    finally
      WriteLn('inner finally');
    end;
  except
    WriteLn('outer except');
  end;
  try
    Fail;
  except
    WriteLn('except3');
  finally
    WriteLn('finally3');
  end;
  try
    WriteLn('body4');
  finally
    WriteLn('finally4');
  except
    WriteLn('never');
  end;
  WriteLn(Guarded);
  n := 0;
  for i := 1 to 3 do
  begin
    try
      Fail;
      n := n + 1000;
    except
      n := n + 10;
    end;
  end;
  WriteLn(IntToStr(n));
  s := IntToStr(1 div (n - 30));
end.
