-- 10^7 iterations of an integer loop.
local function work()
  local s = 0
  for i = 1, 10000000 do
    s = (s + i) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
