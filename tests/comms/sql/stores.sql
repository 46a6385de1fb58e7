-- The tables of the object store and the sheet store, for the tests and
-- benchmarks (SQL dialect 1, character set WIN1250). Rows written with id 0
-- (or none) are numbered by generators in before-insert triggers.
-- Statements end with ";", or with the terminator set by SET TERM.

create table Obj (
  ObjIdNo integer not null primary key,
  ObjClass varchar(64) not null,
  ObjId varchar(128) not null,
  ObjCaption varchar(200),
  ObjKeys varchar(200),
  ObjContent blob sub_type 1
);
create index OBJ_BY_ID on Obj (ObjClass, ObjId);

create table Rel (
  RelIdNo integer not null primary key,
  RelClass varchar(64) not null,
  RelObject integer not null,
  RelSubject integer,
  RelIntValue integer,
  RelFloatValue double precision,
  RelStrValue varchar(255),
  RelBlobValue blob sub_type 1,
  RelTime date,
  RelToTime date
);

create table ShtPage (
  ShtPgIdNo integer not null primary key,
  ShtPgBook char(1) not null,
  ShtPgKey varchar(128),
  ShtPgRoot varchar(64),
  ShtPgTime date not null
);
-- An index, not a constraint: the duplicate's error names it.
create unique index SHT_BY_TIM on ShtPage (ShtPgBook, ShtPgTime);

create table ShtValue (
  ShtValIdNo integer not null primary key,
  ShtValPgNo integer not null,
  ShtValPath varchar(250) not null,
  ShtValValue varchar(64),
  ShtValBlob blob sub_type 1
);
create index SHT_VAL_BY_PAGE on ShtValue (ShtValPgNo);

create generator GEN_OBJ;
create generator GEN_REL;
create generator GEN_SHT_PAGE;
create generator GEN_SHT_VALUE;

set term ^ ;

create trigger OBJ_BI for Obj active before insert position 0 as
begin
  if (new.ObjIdNo is null or new.ObjIdNo = 0) then new.ObjIdNo = gen_id(GEN_OBJ, 1);
end^

create trigger REL_BI for Rel active before insert position 0 as
begin
  if (new.RelIdNo is null or new.RelIdNo = 0) then new.RelIdNo = gen_id(GEN_REL, 1);
end^

create trigger SHT_PAGE_BI for ShtPage active before insert position 0 as
begin
  if (new.ShtPgIdNo is null or new.ShtPgIdNo = 0) then new.ShtPgIdNo = gen_id(GEN_SHT_PAGE, 1);
end^

create trigger SHT_VALUE_BI for ShtValue active before insert position 0 as
begin
  if (new.ShtValIdNo is null or new.ShtValIdNo = 0) then new.ShtValIdNo = gen_id(GEN_SHT_VALUE, 1);
end^

set term ; ^
