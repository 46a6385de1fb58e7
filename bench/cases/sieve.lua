-- The primes below 2 000 000 by the sieve of Eratosthenes over a table of
-- booleans: fill, test, strided writes; the count is the check.
local function work()
  local n = 2000000
  local composite = {}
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
