program ProbeClient;
{ The data-server client of bench/kurimo_probes.py, run by nyscript --events:
  a connection to the peer on 127.0.0.1:PORT (the probe puts the number in),
  left to the loop. }
uses NyKurimo, NyStd;
var O: TComponent; K: TNyKurimo;
begin
  O := TComponent.Create(nil);
  K := TNyKurimo.Create(O);
  K.Address := '127.0.0.1';
  K.Port := 'PORT';
  K.Active := True;
  WriteLn('connected');
end.
