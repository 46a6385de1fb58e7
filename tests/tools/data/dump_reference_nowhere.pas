uses NyStd;
begin
  WriteLn(nyBooleanToStr(nyDumpReference('/nonexistent-folder/api')));
end.
