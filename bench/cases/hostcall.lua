-- 10^6 calls from native code into a script function: string.gsub calls
-- add once per character of a 10^6-character text.
local n, s = 0, 0
local function add(c)
  n = n + 1
  s = (s + n + 1) & 1048575
end
local text = string.rep('x', 1000000)
local function work()
  n, s = 0, 0
  string.gsub(text, '.', add)
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
