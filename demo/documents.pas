program Documents;
{ Documents by URL from a script: run it from the top folder with
    nyscript demo/documents.pas
  It reads the demo's desktop document, walks it and prints what it finds. }
uses NyDocument;

var
  Owner: TComponent;
  d: TNyDocument;

begin
  Owner := TComponent.Create(nil);
  d := nyDocumentLoad(Owner, 'file:demo/desktop.xml', True);
  WriteLn(d.Values['info/project'] + ' ' + d.Values['info/version'] + ': ' + d.Values['info/description']);
  d.DocAccessPath('modules/module');
  while not d.EoF do
  begin
    WriteLn('module ' + d.Attrs['', 'id'] + ' from ' + nyResolveUri(d.Attrs['', 'path'], d.DocPath));
    d.Next;
  end;
  d.DocRelease;
  WriteLn('timers: ' + IntToStr(d.Count['timers/timer']) + ', first every ' +
    IntToStr(d.ValueI['timers/timer/interval', 0]) + ' ms');
  // Small documents read many times come from the fast list.
  WriteLn('module id: ' + nyFastDocumentString('file:demo/desktop.xml#info/module', '?'));
  Owner.Free;
end.
