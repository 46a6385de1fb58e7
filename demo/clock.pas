program Clock;
{ The demo's sub-module: its timer beats once a second and shows the time in
  the desktop's status bar; the progress panel moves a tenth in the same
  beat, so that the window repaints once a second for both. }
uses NyModule, NyStd, NyDesktop;
var Count: Integer;

function On_beat_Tick: Boolean; export;
begin
  Count := Count + 1;
  Desktop.StatusBars['clock'] := nyFormatDateTime(nyNow, 'hh:nn:ss');
  Desktop.StatusBars['progress'] := IntToStr(Count mod 11 * 10);
  Result := True;
end;

function Beats: String; export;
begin
  Result := IntToStr(Count) + ' beats';
end;

begin
  nyTrace('clock script run');
end.
