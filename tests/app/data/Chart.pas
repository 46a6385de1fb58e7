program Chart;
{ A chart built through NyGraph, from calls and from a graph definition
  over inline data, and read back.
  Run it with: nyscript Chart.pas }
uses NyStd, NyGraph, NyDocument;
var
  O: TComponent;
  G: TNyGraph;
  D: TNyDocument;
  s, i: Integer;
  t: String;
begin
  O := TComponent.Create(nil);
  try
    G := TNyGraph.Create(O);
    s := G.AddSerie('Teplota', 'LINE', clTeeColor);
    G.SeriesProperty[s, 'lownorm'] := '36';
    G.SeriesProperty[s, 'highnorm'] := '38';
    G.AddXY(s, 3, 37);
    G.AddXY(s, 1, 38);
    G.Caption := '-Pacient';
    WriteLn('series ' + IntToStr(G.SeriesCount) + ', legend ' + nyBooleanToStr(G.LegendVisible));
    t := '';
    for i := 0 to 1 do
      t := t + ' ' + IntToStr(Round(G.SeriesValueX[s, i])) + ':' + IntToStr(Round(G.SeriesValueY[s, i] * 10));
    WriteLn('points' + t);
    WriteLn('lownorm ' + G.SeriesProperty[s, 'lownorm'] + ', caption ' + G.Caption);

    D := TNyDocument.Create(O);
    D.XmlString := '<graph><serie><type>bar</type><inlinepath>../v</inlinepath><y add="1">.</y></serie>' +
      '<v>1</v><v>2</v><v>3</v></graph>';
    D.DocAccessPath('/graph');
    G.Clear;
    G.LoadFromDoc(D, nil);
    t := '';
    for i := 0 to 2 do t := t + ' ' + IntToStr(Round(G.SeriesValueY[0, i]));
    WriteLn('bars' + t + ', index ' + IntToStr(G.SeriesIndex['']));
  finally
    O.Free;
  end;
end.
