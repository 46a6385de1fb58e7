program ProbeClientJob;
{ A data-server client of bench/kurimo_probes.py, run by nyscript: one job
  to the peer on 127.0.0.1:PORT (the probe puts the number in), waited for
  in the main block with a time-out of 20 s, whatever the peer sends
  meanwhile. }
uses NyKurimo, NyDocument, NyStd;
var O: TComponent; R, D: TNyDocument;
begin
  O := TComponent.Create(nil);
  R := TNyDocument.Create(O);
  D := TNyDocument.Create(O);
  R.XmlString := '<r><server>127.0.0.1</server><port>' + 'PORT' + '</port><job _select="hello"/></r>';
  WriteLn('waiting');
  WriteLn('result ' + nyKurimoRequest2('', 'probe', R, D, 20000));
end.
