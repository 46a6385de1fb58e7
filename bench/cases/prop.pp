{ 10^6 reads of a property with a getter. }
program prop;
{$mode objfpc}
uses SysUtils, Classes;

type
  TBenchLamp = class(TComponent)
  private
    FLevel: Integer;
    function GetLevel: Integer;
  public
    constructor Create(AOwner: TComponent); override;
  published
    property Level: Integer read GetLevel;
  end;

constructor TBenchLamp.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FLevel := 7;
end;

function TBenchLamp.GetLevel: Integer;
begin
  Result := FLevel;
end;

function Work: Int64;
var L: TBenchLamp; i, s: Integer;
begin
  L := TBenchLamp.Create(nil);
  s := 0;
  for i := 1 to 1000000 do
    s := (s + L.Level) and 1048575;
  L.Free;
  Result := s;
end;

{$I timing.inc}
