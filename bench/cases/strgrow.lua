-- A string grown to 1 MB one 32-byte piece at a time, its length tested in
-- the loop's condition at every turn (#s).
local function work()
  local p = 'abcdefghijklmnopqrstuvwxyz01234;'
  local s = ''
  while #s < 1048576 do
    s = s .. p
  end
  return #s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
