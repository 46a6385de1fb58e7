-- A dictionary: a table that grows to 20 000 words while 400 000 words,
-- drawn in a fixed order from a vocabulary made first, are looked up and,
-- when missing, added. A table is a hash (Lua's strings are interned, so a
-- lookup hashes nothing); ours is a sorted, collated TStringList (see
-- dict.pas): a sorted, collated list is more work than a hash. The check is
-- the letters of the words added times 1000 plus the words found.
local char = string.char
local function work()
  local words = {}
  for i = 0, 19999 do
    local w = ''
    local x = i * 31 + 17576
    repeat
      w = w .. char(97 + x % 26)
      x = x // 26
    until x == 0
    words[i + 1] = w
  end
  local dict = {}
  local hits, letters, k = 0, 0, 1
  for _ = 1, 400000 do
    k = (k * 75 + 74) % 65537
    local w = words[k % 20000 + 1]
    if dict[w] then
      hits = hits + 1
    else
      dict[w] = true
      letters = letters + #w
    end
  end
  return letters * 1000 + hits
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
