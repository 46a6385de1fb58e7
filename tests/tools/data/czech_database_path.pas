program CzechDatabasePath;
{ A data set on the embedded engine opens the database file whose path it
  reads from the input; the path holds Czech letters, and so does the role
  it asks for (no such role is granted: the attachment goes on without). }
uses NyStd, NyScript, NyDataSet;
var
  ds: TNyDataSet;
begin
  ds := TNyDataSet.Create(Temporary);
  ds.UserName := 'SYSDBA';
  ds.Role := 'Léčba';
  ds.Path := ReadLn;
  ds.Sql := 'select id from t';
  ds.First;
  WriteLn('id ' + ds.Values['id']);
end.
