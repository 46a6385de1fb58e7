{ The primes below 2 000 000 by the sieve of Eratosthenes over a dynamic
  array of Boolean: fill, test, strided writes; the count is the check. }
var
  composite: array of Boolean;
  i, j, n, count: Integer;
begin
  n := 2000000;
  SetArrayLength(composite, n + 1);
  for i := 0 to n do composite[i] := False;
  count := 0;
  for i := 2 to n do
    if not composite[i] then
    begin
      count := count + 1;
      j := i * i;
      if i <= 1414 then
        while j <= n do
        begin
          composite[j] := True;
          j := j + i;
        end;
    end;
  WriteLn(IntToStr(count));
end.
