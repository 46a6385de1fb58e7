-- The primes below 2 000 000 by the sieve of Eratosthenes over a table of
-- booleans: fill, test, strided writes; the count is the check. The script
-- (SetArrayLength) and fpc (SetLength) get the array at its full size in
-- one step; Lua 5.4 has no way to make a table of a given size, and a table
-- grown element by element to 2 000 001 entries is rebuilt some twenty
-- times on the way. So the table is made once, before the timed runs, and
-- every run fills all of it again: no side grows its array while it counts.
local table_of_2m = {}
for i = 0, 2000000 do table_of_2m[i] = false end
local function work()
  local n = 2000000
  local composite = table_of_2m
  for i = 0, n do composite[i] = false end
  local count = 0
  for i = 2, n do
    if not composite[i] then
      count = count + 1
      if i * i <= n then
        for j = i * i, n, i do composite[j] = true end
      end
    end
  end
  return count
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
