-- 5 * 10^6 iterations of a loop of float sums and products.
local function work()
  local x, s = 0.0, 0.0
  for _ = 1, 5000000 do
    x = x + 0.25
    s = s * 0.5 + x * 1.5
  end
  return math.floor(s)
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
