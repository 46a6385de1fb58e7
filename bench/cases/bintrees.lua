-- Binary trees: the classic allocate, walk and free benchmark with trees
-- of depth 4 to 12 (a stretch tree of depth 13 first, a long-lived tree of
-- depth 12 kept through the rest): 2^(16 - d) trees of each even depth d
-- built bottom-up, walked to count their nodes, and dropped; some 700 000
-- nodes in all. A node is a table ({left, right}, or {} for a leaf) and the
-- collector frees the trees, as a Lua program has it; ours makes each tree
-- one dynamic array of node records linked by index (see bintrees.pas).
-- The check is the sum of the node counts.
local function bottom_up(depth)
  if depth > 0 then
    depth = depth - 1
    return { bottom_up(depth), bottom_up(depth) }
  end
  return {}
end

local function count_nodes(tree)
  local left = tree[1]
  if left then return 1 + count_nodes(left) + count_nodes(tree[2]) end
  return 1
end

local function work()
  local max_depth = 12
  local total = count_nodes(bottom_up(max_depth + 1))
  local long_lived = bottom_up(max_depth)
  for d = 4, max_depth, 2 do
    for _ = 1, 1 << (max_depth - d + 4) do
      total = total + count_nodes(bottom_up(d))
    end
  end
  return total + count_nodes(long_lived)
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
