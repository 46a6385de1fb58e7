-- 10^6 reads of a property of a native-style object: the read goes
-- through an __index getter, as a bound native property does.
local lamp = setmetatable({}, {__index = function(t, k) return 7 end})
local function work()
  local s = 0
  for i = 1, 1000000 do
    s = (s + lamp.Level) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
