-- Reads and writes of record fields (table fields), 10^6 times.
local function work()
  local p = {x = 1, y = 2, z = 3}
  local q = {x = 0, y = 0, z = 0}
  local s = 0
  for i = 1, 1000000 do
    q.x = (q.x + p.y) & 1023
    q.y = (q.y + q.x + i) & 1023
    q.z = (q.z + p.x * q.y + p.z) & 1023
    s = (s + q.z) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
