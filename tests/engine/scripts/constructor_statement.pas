{ A constructor called as a statement: the object is made (here owned, so
  its owner frees it) and the result is not kept. }
var c: TComponent;
begin
  c := TComponent.Create(nil);
  TComponent.Create(c);
  TComponent.Create(c);
  WriteLn(IntToStr(c.ComponentCount));
  c.Free;
  WriteLn('done');
end.
