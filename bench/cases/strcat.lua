-- A 1 MB string built from a 32-byte piece 32768 times, the way Lua builds
-- long strings: the pieces go into a table, joined once by table.concat.
local concat = table.concat
local function work()
  local p = 'abcdefghijklmnopqrstuvwxyz01234;'
  local parts = {}
  for i = 1, 32768 do
    parts[i] = p
  end
  local s = concat(parts)
  return #s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
