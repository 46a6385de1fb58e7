{ Binary trees: the classic allocate, walk and free benchmark, each tree a
  dynamic array of node records linked by index, as the script has it
  (see bintrees.pas). }
program bintrees;
{$mode objfpc}{$H+}
uses SysUtils;

type
  TNode = record
    Left, Right: Integer;
  end;
  TTree = array of TNode;

function Build(var T: TTree; var Top: Integer; Depth: Integer): Integer;
var n: Integer;
begin
  n := Top;
  Top := Top + 1;
  if Depth > 0 then
  begin
    T[n].Left := Build(T, Top, Depth - 1);
    T[n].Right := Build(T, Top, Depth - 1);
  end
  else
  begin
    T[n].Left := -1;
    T[n].Right := -1;
  end;
  Result := n;
end;

procedure NewTree(var T: TTree; Depth: Integer);
var top: Integer;
begin
  SetLength(T, (1 shl (Depth + 1)) - 1);
  top := 0;
  Build(T, top, Depth);
end;

function CountNodes(var T: TTree; n: Integer): Integer;
begin
  if T[n].Left < 0 then
    Result := 1
  else
    Result := 1 + CountNodes(T, T[n].Left) + CountNodes(T, T[n].Right);
end;

function Work: Int64;
var
  stretch, longLived, tree: TTree;
  maxDepth, d, i, iterations, total: Integer;
begin
  maxDepth := 12;
  NewTree(stretch, maxDepth + 1);
  total := CountNodes(stretch, 0);
  SetLength(stretch, 0);
  NewTree(longLived, maxDepth);
  d := 4;
  while d <= maxDepth do
  begin
    iterations := 1 shl (maxDepth - d + 4);
    for i := 1 to iterations do
    begin
      NewTree(tree, d);
      total := total + CountNodes(tree, 0);
      SetLength(tree, 0);
    end;
    d := d + 2;
  end;
  total := total + CountNodes(longLived, 0);
  SetLength(longLived, 0);
  Result := total;
end;

{$I timing.inc}
