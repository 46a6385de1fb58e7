var i: Integer;

procedure Inner;
begin
  RaiseException(erCustomError, 'gone wrong');
end;

begin
  try
    i := 1;
    Inner;
  finally
    WriteLn('cleanup');
  end;
  WriteLn('not reached');
end.
