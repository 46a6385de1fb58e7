var i: Integer;
begin
  for i := 1 to 3 do
    try
      break;
    finally
      WriteLn('f');
    end;
end.
