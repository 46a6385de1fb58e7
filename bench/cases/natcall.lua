-- 10^6 calls of a native function (math.abs, a C function of the library).
local abs = math.abs
local function work()
  local s = 0
  for i = 1, 1000000 do
    s = (s + abs(i)) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
