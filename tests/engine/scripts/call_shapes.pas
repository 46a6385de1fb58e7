{ Calls and returns in every shape the run loop takes on its own: var
  parameters, results that own something (texts, records, arrays),
  recursion that runs into the call-depth limit and is caught, errors
  unwinding through calls and their finally parts, methods of host objects
  (also after the object is gone) and host routines given arguments that
  do not fit. }
uses Classes;

type
  TPair = record
    Name: String;
    Count: Integer;
  end;
  TInts = array of Integer;

var
  depth, a, b, i: Integer;
  p: TPair;
  xs: TInts;
  s: String;
  L: TStringList;
  v: Variant;

procedure Swap(var X, Y: Integer);
var t: Integer;
begin
  t := X;
  X := Y;
  Y := t;
end;

procedure Halves(N: Integer; var Lo, Hi: Integer);
begin
  Lo := N div 2;
  Hi := N - Lo;
end;

function Pair(Name: String; Count: Integer): TPair;
begin
  Result.Name := Name + '!';
  Result.Count := Count * 2;
end;

function Squares(N: Integer): TInts;
var k: Integer;
begin
  SetArrayLength(Result, N);
  for k := 0 to N - 1 do Result[k] := k * k;
end;

function Repeated(T: String; N: Integer): String;
begin
  if N <= 0 then
    Result := ''
  else
    Result := T + Repeated(T, N - 1);
end;

function Runaway(N: Integer): Integer;
begin
  depth := N;
  Result := Runaway(N + 1) + 1;
end;

function Sum(N: Integer): Integer;
begin
  if N = 0 then
    Result := 0
  else
    Result := N + Sum(N - 1);
end;

procedure Thrower(N: Integer);
begin
  try
    if N = 0 then
      RaiseException(erCustomError, 'deep failure')
    else
      Thrower(N - 1);
  finally
    if N mod 2 = 0 then WriteLn('finally at ' + IntToStr(N));
  end;
end;

function Counted(var C: Integer): Integer;
begin
  C := C + 1;
  Result := C * 10;
end;

begin
  a := 1;
  b := 2;
  Swap(a, b);
  WriteLn('swapped ' + IntToStr(a) + ' ' + IntToStr(b));
  Halves(7, a, b);
  WriteLn('halves ' + IntToStr(a) + ' ' + IntToStr(b));
  p := Pair('x', 21);
  WriteLn('pair ' + p.Name + ' ' + IntToStr(p.Count));
  xs := Squares(5);
  s := '';
  for i := 0 to GetArrayLength(xs) - 1 do s := s + IntToStr(xs[i]) + ' ';
  WriteLn('squares ' + s);
  WriteLn('repeated ' + Repeated('ab', 4));
  a := 0;
  b := Counted(a) + Counted(a);
  WriteLn('counted ' + IntToStr(a) + ' ' + IntToStr(b));
  WriteLn('sum ' + IntToStr(Sum(1000)));

  depth := 0;
  try
    i := Runaway(1);
    WriteLn('not reached');
  except
    WriteLn('runaway stopped: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  WriteLn('deep enough: ' + IntToStr(Ord(depth > 1000)));
  WriteLn('sum again ' + IntToStr(Sum(10)));

  try
    Thrower(4);
  except
    WriteLn('caught ' + ExceptionParam);
  end;

  L := TStringList.Create;
  for i := 1 to 5 do L.Add('line ' + IntToStr(i));
  WriteLn('count ' + IntToStr(L.Count) + ' index ' + IntToStr(L.IndexOf('line 3')));
  L.Insert(0, 'first');
  L.Delete(2);
  WriteLn('text ' + L.Strings[0] + ', ' + L.Strings[1] + ', ' + L.Strings[2]);
  L.Free;
  try
    L.Add('gone');
    WriteLn('not reached');
  except
    WriteLn('freed object: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;

  v := 'abc';
  try
    WriteLn(IntToStr(v));
  except
    WriteLn('bad argument: ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  WriteLn('done');
end.
