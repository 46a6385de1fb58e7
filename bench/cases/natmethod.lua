-- 10^6 calls of a method of a native object, as a program embedding Lua
-- gives one: a userdata of the C module lamp.c (built by bench/run.sh and
-- found through LUA_CPATH_5_4), whose method dimmed is a C function that
-- checks the object's type; each call crosses from Lua into C and back.
local lamp = require('lamp').new(7)
local function work()
  local s = 0
  for i = 1, 1000000 do
    s = (s + lamp:dimmed(i)) & 1048575
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
