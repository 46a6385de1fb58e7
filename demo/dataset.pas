program DataSet;
{ A data set on a database file: make an empty database of dialect 1 with
    echo "create database '/tmp/demo.fdb' default character set WIN1250;" | isql-fb -q -sql_dialect 1 -user SYSDBA
  then run this script and give it the file's path:
    echo /tmp/demo.fdb | nyscript demo/dataset.pas
  It makes a table, fills it through parameters, reads a page of it and
  writes the rows as XML. }
uses NyDataSet;

var
  Owner: TComponent;
  ds: TNyDataSet;
  d: TNyDocument;
  Path: string;
  I: Integer;

begin
  Path := ReadLn;
  Owner := TComponent.Create(nil);
  ds := TNyDataSet.Create(Owner);
  ds.Path := Path;
  ds.UserName := 'SYSDBA';
  ds.Sql := 'create table patient (id integer, name varchar(40), weight double precision, admitted date)';
  ds.Execute;
  ds.Sql := 'insert into patient (id, name, weight, admitted) values (:id, :name, :weight, :admitted)';
  for I := 1 to 5 do
  begin
    ds.Params['id'] := IntToStr(I);
    ds.Params['name'] := 'Pacient ' + IntToStr(I);
    ds.Params['weight'] := IntToStr(60 + I) + ',5';
    ds.Params['admitted'] := '2024010' + IntToStr(I) + '083000';
    ds.Execute;
  end;
  ds.Sql := 'select id, name, weight, admitted from patient where id > :low order by id';
  ds.Params['low'] := '1';
  WriteLn(IntToStr(ds.RecordCount) + ' rows, first ' + ds.Values['name'] + ' weighing ' + ds.Values['weight']);
  d := TNyDocument.Create(Owner);
  d.XmlString := '<patients/>';
  ds.GetBcAsXml(1, 2, 'patient', d);
  WriteLn(d.XmlString);
  Owner.Free;
end.
