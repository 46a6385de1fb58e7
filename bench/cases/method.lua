-- 10^6 calls of a method of an object (a table with a class metatable).
local Lamp = {}
Lamp.__index = Lamp
function Lamp:dimmed(by) return (self.level * 1000 - by) & 1023 end
local lamp = setmetatable({level = 7}, Lamp)
local function work()
  local s = 0
  for i = 1, 1000000 do
    s = (s + lamp:dimmed(i)) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
