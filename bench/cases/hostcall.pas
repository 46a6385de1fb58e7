{ The host calls Add(i, 1) 10^6 times and sums the results (see
  engine_cases.cpp). }
function Add(A, B: Integer): Integer; export;
begin
  Result := A + B;
end;

begin
end.
