program ProbeServer;
{ The data server of bench/kurimo_probes.py, run by nyscript --events: a
  login service (the user jan, password "heslo", the key from the settings
  file the probe writes), a plain service "hello" and a service "big" whose
  answer is 64 KiB. Prints its port. }
uses NyKurimoServer, NyKurimoConnection, NyModule, NyDocument, NyStd, NyAffinity;
var O: TComponent; M: TNyModule; S: TNyKurimoServer; Stored: String;
begin
  O := TComponent.Create(nil);
  Stored := nyObfuscate('heslo', 'Inst-Key-9');
  M := TNyModule.Create(O); M.SetName('handlers');
  M.ScriptSource :=
    'program handlers;'#13#10'uses NyKurimoServer, NyKurimoConnection, NyDocument;'#13#10 +
    'function On_Service_Login_Salt(L: String): String; export; begin Result := ''''; end;'#13#10 +
    'procedure On_Service_Login_Ranges(L: String; R: TStrings); export;'#13#10 +
    'begin if L = ''jan'' then begin R.Add(''greet=''); R.Add(''password=' + Stored + '''); end; end;'#13#10 +
    'function On_Service_hello_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;' +
    ' Job: TNyDocument): Boolean; export;'#13#10 +
    'begin C.SendPacket(Id, 1, ''<job><greeting>Ahoj</greeting></job>'', 2); Result := True; end;'#13#10 +
    'function On_Service_big_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;' +
    ' Job: TNyDocument): Boolean; export;'#13#10 +
    'var S: String; i: Integer;'#13#10 +
    'begin S := ''x''; for i := 1 to 16 do S := S + S; C.SendPacket(Id, 0, S, 2); Result := True; end;'#13#10 +
    'begin end.';
  M.RunScript(True);
  S := TNyKurimoServer.Create(O);
  S.Port := 0;
  S.Address := '127.0.0.1';
  S.AddLoginService(O, 'login', '', 'handlers');
  S.AddService(O, 'hello', '', 'handlers');
  S.AddService(O, 'big', 'big', 'handlers');
  S.Listening := True;
  WriteLn('port ' + IntToStr(S.Port));
end.
