-- A 1 MB string built by appending a 32-byte piece 32768 times.
local function work()
  local p = 'abcdefghijklmnopqrstuvwxyz01234;'
  local s = ''
  for i = 1, 32768 do
    s = s .. p
  end
  return #s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
