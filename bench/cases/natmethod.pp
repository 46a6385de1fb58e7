{ 10^6 calls of a method of a native object (a class of the compiled program). }
program natmethod;
{$mode objfpc}
uses SysUtils, Classes;

type
  TBenchLamp = class(TComponent)
  private
    FLevel: Integer;
  public
    constructor Create(AOwner: TComponent); override;
    function Dimmed(By: Integer): Integer;
  end;

constructor TBenchLamp.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FLevel := 7;
end;

function TBenchLamp.Dimmed(By: Integer): Integer;
begin
  Result := (FLevel * 1000 - By) and 1023;
end;

function Work: Int64;
var L: TBenchLamp; i, s: Integer;
begin
  L := TBenchLamp.Create(nil);
  s := 0;
  for i := 1 to 1000000 do
    s := (s + L.Dimmed(i)) and 1048575;
  L.Free;
  Result := s;
end;

{$I timing.inc}
