program Statements;
var
  i, j, n: Integer;
  s: string;
  b: Boolean;
begin
  { if / else }
  i := 3;
  if i > 2 then WriteLn('big') else WriteLn('small');
  if i > 5 then WriteLn('bigger') else WriteLn('not bigger');
  if i = 3 then ; 
  { while with break and continue }
  i := 0; s := '';
  while True do
  begin
    i := i + 1;
    if i mod 2 = 0 then continue;
    if i > 7 then break;
    s := s + IntToStr(i);
  end;
  WriteLn('while ' + s);
  { repeat: continue goes to the until test }
  i := 0; n := 0;
  repeat
    i := i + 1;
    if i < 3 then continue;
    n := n + i;
  until i >= 5;
  WriteLn('repeat ' + IntToStr(n));
  { for up and down, nested loops, break only leaves the inner loop }
  s := '';
  for i := 1 to 3 do
    for j := 3 downto 1 do
    begin
      if j = 1 then break;
      s := s + IntToStr(i) + IntToStr(j) + ' ';
    end;
  WriteLn('for ' + s);
  for i := 10 to 1 do WriteLn('never');
  WriteLn('after empty for ' + IntToStr(i));
  { begin..end blocks and exit }
  begin
    b := not (i = 10);
    if b then WriteLn('b true') else WriteLn('b false');
  end;
  WriteLn('end');
  exit;
  WriteLn('not reached');
end.
