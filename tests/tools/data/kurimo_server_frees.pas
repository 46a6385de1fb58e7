program ServerFrees;
{ A data server left to the loop (run with --events): its service keeps
  every connection it served, and the job with <ask>alive</ask> answers how
  many of them can still be read. The objects of connections that went are
  freed by the loop's idle passes, so that number falls to the connections
  still open; <ask>stop</ask> ends the program. }
uses NyKurimoServer, NyKurimoConnection, NyModule, NyDocument, NyStd;
var O: TComponent; M: TNyModule; S: TNyKurimoServer;
begin
  O := TComponent.Create(nil);
  M := TNyModule.Create(O); M.SetName('handlers');
  M.ScriptSource :=
    'program handlers;'#13#10 +
    'uses NyKurimoServer, NyKurimoConnection, NyDocument, NyStd;'#13#10 +
    'var Seen: array[1..1000] of TNyKurimoConnection; Count: Integer;'#13#10 +
    'function Alive: Integer; var I: Integer; P: String;'#13#10 +
    'begin Result := 0; for I := 1 to Count do try P := Seen[I].Peer; Result := Result + 1; except end; end;'#13#10 +
    'function On_Service_hello_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;' +
    ' Job: TNyDocument): Boolean; export;'#13#10 +
    'begin'#13#10 +
    '  if Job.Values[''/job/ask''] = ''alive'' then C.SendPacket(Id, 0, ''alive '' + IntToStr(Alive), 2)'#13#10 +
    '  else if Job.Values[''/job/ask''] = ''stop'' then begin C.SendPacket(Id, 0, ''stop'', 2); nyAppTerminate; end'#13#10 +
    '  else begin if Count < 1000 then begin Count := Count + 1; Seen[Count] := C; end;' +
    ' C.SendPacket(Id, 0, ''hello'', 2); end;'#13#10 +
    '  Result := True;'#13#10 +
    'end;'#13#10 +
    'begin Count := 0; end.';
  M.RunScript(True);
  S := TNyKurimoServer.Create(O);
  S.Port := 0;
  S.Address := '127.0.0.1';
  S.AddService(O, 'hello', '', 'handlers');
  S.Listening := True;
  WriteLn('port ' + IntToStr(S.Port));
end.
