-- An array of 1000 records (tables), every one updated 1000 times in turn:
-- 10^6 record updates through a variable index.
local function work()
  local n = 1000
  local a = {}
  for i = 0, n - 1 do
    a[i] = {x = i, v = i % 7 + 1, hits = 0}
  end
  for _ = 1, 1000 do
    for i = 0, n - 1 do
      local p = a[i]
      p.x = (p.x + p.v) & 1023
      if p.x < 64 then p.hits = p.hits + 1 end
    end
  end
  local s = 0
  for i = 0, n - 1 do
    local p = a[i]
    s = (s + p.x * 3 + p.hits) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
