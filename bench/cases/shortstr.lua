-- Routines on short strings, 10^6 times: a number into a string, a
-- substring, a plain find, a string into a number and a comparison.
local sub, find, tonumber = string.sub, string.find, tonumber
local function work()
  local s = 0
  for i = 1, 1000000 do
    local t = 'item-' .. i
    local u = sub(t, 6, 8)
    local p = find(t, '-', 1, true)
    s = (s + tonumber(u) + p) & 1048575
    if u < '500' then s = (s + 1) & 1048575 end
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
