{ A 64-character string read character by character, 10^6 reads by index:
  the count of one letter is the check. }
program strchar;
{$mode objfpc}{$H+}
uses SysUtils;

function Work: Int64;
var s: string; i, k, count: Integer;
begin
  s := 'the quick brown fox jumps over the lazy dog; a sphinx of quartz.';
  count := 0;
  for k := 1 to 15625 do
    for i := 1 to 64 do
      if s[i] = 'o' then count := count + 1;
  Result := count;
end;

{$I timing.inc}
