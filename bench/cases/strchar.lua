-- A 64-character string read character by character, 10^6 reads by index:
-- the count of one letter is the check.
local byte = string.byte
local function work()
  local s = 'the quick brown fox jumps over the lazy dog; a sphinx of quartz.'
  local o = byte('o')
  local count = 0
  for _ = 1, 15625 do
    for i = 1, 64 do
      if byte(s, i) == o then count = count + 1 end
    end
  end
  return count
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
