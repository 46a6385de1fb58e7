program OpenAtExit;
{ Serves a login and a plain job, logs a client in through an affinity and
  ends with the connection open and a job on its way: nothing is freed, so
  the connection's reader thread is still at work while the program ends. }
uses NyKurimoServer, NyKurimoConnection, NyModule, NyAffinity, NyDocument, NyStd, NyKurimo;
var O: TComponent; M: TNyModule; S: TNyKurimoServer; A: TNyAffinity;
    Q, D: TNyDocument; E, Stored: String;
begin
  O := TComponent.Create(nil);
  Stored := nyObfuscate(nyComputeMd5Crypt('Ab12Cd34', 'heslo'), 'Inst-Key-9');
  M := TNyModule.Create(O); M.SetName('handlers');
  M.ScriptSource :=
    'program handlers;'#13#10'uses NyKurimoServer, NyKurimoConnection, NyDocument;'#13#10 +
    'function On_Service_Login_Salt(L: String): String; export; begin Result := ''Ab12Cd34''; end;'#13#10 +
    'procedure On_Service_Login_Ranges(L: String; R: TStrings); export;'#13#10 +
    'begin if L = ''jan'' then begin R.Add(''greet=''); R.Add(''password=' + Stored + '''); end; end;'#13#10 +
    'function On_Service_hello_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;' +
    ' Job: TNyDocument): Boolean; export;'#13#10 +
    'begin C.SendPacket(Id, 1, ''<job><greeting>Ahoj '' + C.LoginName + ''</greeting></job>'', 2);' +
    ' Result := True; end;'#13#10'begin end.';
  M.RunScript(True);
  S := TNyKurimoServer.Create(O);
  S.Port := 0;
  S.AddLoginService(O, 'login', '', 'handlers');
  S.AddService(O, 'hello', '', 'handlers');
  S.Listening := True;
  A := TNyAffinity.Create(O); A.Name := 'served'; A.Authority := '127.0.0.1:' + IntToStr(S.Port);
  A.LoginName := 'jan';
  A.Password := 'heslo';
  A.Authenticated := True;
  Q := TNyDocument.Create(O); D := TNyDocument.Create(O);
  Q.XmlString := '<r><job _select="hello"/></r>';
  E := nyKurimoRequest2('served', 'Hello', Q, D, 5000);
  WriteLn('[' + E + '] ' + D.Values['/job/greeting']);
  nyKurimoRequest2('served', 'Bye', Q, D, -1);
end.
