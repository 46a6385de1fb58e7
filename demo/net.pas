program Net;
{ The messaging object from a script: run it from the top folder with
    nyscript demo/net.pas --trace --events 5000
  A module listens for datagrams on UDP port 47123 and its OnEvent procedure
  traces every record that arrives; the main block sends it one. While the
  events run, send more, for example
    echo hi | socat - UDP:127.0.0.1:47123 }
uses NyNet, NyModule;

const
  Listener =
    'uses NyNet, NyStd;' +
    'var Self: TComponent; N: TNyNet;' +
    'procedure OnNet(Sender: TObject); export;' +
    'begin nyTrace(N.PacketEventStr + '' ['' + N.PacketData + ''] from '' + N.PacketAddress + '':'' + N.PacketPort); end;' +
    'function Listen(P: String): String; export;' +
    'begin N := TNyNet.Create(Self); N.OnEvent := ''OnNet''; N.Port := P; N.Mode := nmUdpReceiver; Result := N.ModeStr; end;' +
    'begin end.';

var
  Owner: TComponent;
  M: TNyModule;
  S: TNyNet;

begin
  Owner := TComponent.Create(nil);
  M := TNyModule.Create(Owner);
  M.ScriptSource := Listener;
  M.RunScript(True);
  WriteLn('listening: ' + M.Execute('Listen', '', ['47123']));
  S := TNyNet.Create(M);
  S.Address := '127.0.0.1';
  S.Port := '47123';
  S.Mode := nmUdpSender;
  S.SendData('hello');
  WriteLn('sent: hello');
end.
