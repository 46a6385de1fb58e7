{ Binary trees: the classic allocate, walk and free benchmark with trees
  of depth 4 to 12 (a stretch tree of depth 13 first, a long-lived tree of
  depth 12 kept through the rest): 2^(16 - d) trees of each even depth d
  built bottom-up, walked to count their nodes, and freed; some 700 000
  nodes in all. The script has no pointers and no classes of its own, so a
  tree is what a script program makes of one: a dynamic array of node
  records allocated at the tree's size (SetArrayLength), the children
  linked by index, freed with SetArrayLength(T, 0). The Lua twin makes one
  table per node and leaves the freeing to its collector. The check is the
  sum of the node counts. }
type
  TNode = record
    Left, Right: Integer;  { indices of the children; -1 for none }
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
  SetArrayLength(T, (1 shl (Depth + 1)) - 1);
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

var
  stretch, longLived, tree: TTree;
  maxDepth, d, i, iterations, total: Integer;
begin
  maxDepth := 12;
  NewTree(stretch, maxDepth + 1);
  total := CountNodes(stretch, 0);
  SetArrayLength(stretch, 0);
  NewTree(longLived, maxDepth);
  d := 4;
  while d <= maxDepth do
  begin
    iterations := 1 shl (maxDepth - d + 4);
    for i := 1 to iterations do
    begin
      NewTree(tree, d);
      total := total + CountNodes(tree, 0);
      SetArrayLength(tree, 0);
    end;
    d := d + 2;
  end;
  total := total + CountNodes(longLived, 0);
  SetArrayLength(longLived, 0);
  WriteLn(IntToStr(total));
end.
