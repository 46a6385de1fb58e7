-- A string grown to 1 MB one 32-byte piece at a time, its length tested in
-- the loop's condition at every turn. A Lua string cannot grow in place:
-- s = s .. p copies the whole string every turn (quadratic, over a minute a
-- run), so the twin is written as a Lua programmer builds a long string:
-- the pieces collected in a table, the length kept in a counter, and one
-- table.concat at the end. Ours and fpc's append to the string in place.
local function work()
  local p = 'abcdefghijklmnopqrstuvwxyz01234;'
  local parts, n, len = {}, 0, 0
  while len < 1048576 do
    n = n + 1
    parts[n] = p
    len = len + #p
  end
  local s = table.concat(parts)
  return #s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
