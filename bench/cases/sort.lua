-- Quick sort of 100 000 pseudo-random integers in script code.
local a = {}

local function qsort(lo, hi)
  local i, j = lo, hi
  local p = a[(lo + hi) // 2]
  while i <= j do
    while a[i] < p do i = i + 1 end
    while a[j] > p do j = j - 1 end
    if i <= j then
      a[i], a[j] = a[j], a[i]
      i = i + 1
      j = j - 1
    end
  end
  if lo < j then qsort(lo, j) end
  if i < hi then qsort(i, hi) end
end

local function work()
  local x = 1
  for i = 1, 100000 do
    x = (x * 75 + 74) % 65537
    a[i] = x
  end
  qsort(1, 100000)
  local bad = 0
  for i = 2, 100000 do
    if a[i - 1] > a[i] then bad = bad + 1 end
  end
  return a[1] + a[50000] + a[100000] + bad
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
