program Clock;
{ The demo's sub-module: counts its timer's beats. }
uses NyModule, NyStd;
var Count: Integer;

function On_beat_Tick: Boolean; export;
begin
  Count := Count + 1;
  nyTrace('clock beat ' + IntToStr(Count));
  Result := True;
end;

function Beats: String; export;
begin
  Result := IntToStr(Count) + ' beats';
end;

begin
  nyTrace('clock script run');
end.
