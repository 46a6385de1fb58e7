-- Two 150 x 150 matrices held in tables of rows, multiplied by index.
local function work()
  local n = 150
  local a, b, c = {}, {}, {}
  for i = 0, n - 1 do
    local ra, rb = {}, {}
    for j = 0, n - 1 do
      ra[j] = (i * 7 + j * 3) % 10
      rb[j] = (i * 5 + j) % 10
    end
    a[i], b[i], c[i] = ra, rb, {}
  end
  for i = 0, n - 1 do
    local ra, rc = a[i], c[i]
    for j = 0, n - 1 do
      local s = 0
      for k = 0, n - 1 do
        s = s + ra[k] * b[k][j]
      end
      rc[j] = s
    end
  end
  local s = 0
  for i = 0, n - 1 do
    local rc = c[i]
    for j = 0, n - 1 do
      s = (s + rc[j] * (i + j + 1)) & 1048575
    end
  end
  return s
end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
