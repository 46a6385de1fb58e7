program SmallObjects;
{ The name-value list, the interest calculator and the time-weighted average
  from one script: every result is written to the list R through ValueF
  (Default 0: the shortest text with "."), and R's text is printed.
  Run it with: nyscript SmallObjects.pas }
uses NyMultiEqu, NyInterest, NyAverage;
var
  O: TComponent;
  R, M: TNyMultiEqu;
  I, B: TNyInterest;
  A: TNyAverage;
  mean, lo, hi: Double;
begin
  O := TComponent.Create(nil);
  try
    R := TNyMultiEqu.Create(O);

    M := TNyMultiEqu.Create(O);
    M.Text := 'a=1' + #13#10 + 'b=x' + #10 + 'A=2';
    R.ValueS['a'] := M.ValueS['A'];
    M.Add('a=');
    R.ValueS['a2'] := M.ValueS['a'];
    M.ValueF['half', 0.5] := 2;
    M.ValueF['hundred', 100] := 2;
    R.ValueI['count', 0] := M.Count;
    R.ValueS['first'] := M.Names[0];
    R.ValueS['half'] := M.ValueS['half'];
    R.ValueS['hundred'] := M.ValueS['hundred'];
    R.ValueS['default'] := M.ValueT['missing', 'dflt'];

    I := TNyInterest.Create(O);
    I.Add(44957, 1000);
    R.ValueF['amount', 0] := I.Amount(44986, 0.12);
    R.ValueI['same', 0] := I.Add(44957, 0) - I.Add(44957, 0);
    R.ValueF['rate', 0] := I.Interest(45292, I.Amount(45292, 0.0375));
    R.ValueF['yield', 0] := I.Yield(45292, 0.1);
    I.YieldStandardDeviation(45292, 0.1, 0.02, mean, lo, hi);
    R.ValueF['mean', 0] := mean;
    R.ValueF['low', 0] := lo;
    R.ValueF['high', 0] := hi;
    B := TNyInterest.Create(O);
    B.Add(44927, 100);
    B.Add(45017, -300);
    R.ValueF['balanced', 0] := B.BalancedAmount(45292, 0, 0.1, 0.2);
    R.ValueF['saldo', 0] := B.Saldo(45017);
    R.ValueF['dates1', 0] := B.Dates[1];

    A := TNyAverage.Create(O);
    A.Scope := 10;
    A.Add(100, 10);
    A.Add(120, 10);
    R.ValueF['peak', 0] := A.AverageValue(100);
    A.Delete(1);
    R.ValueF['single', 0] := A.AverageValue(100);
    R.ValueF['lowtime', 0] := A.LowTime;
    R.ValueF['hightime', 0] := A.HighTime;

    Write(R.Text);
  finally
    O.Free;
  end;
end.
