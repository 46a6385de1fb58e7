-- Recursive fib(27).
local function fib(n)
  if n < 2 then
    return n
  else
    return fib(n - 1) + fib(n - 2)
  end
end
local function work() return fib(27) end
dofile(arg[0]:gsub('[^/]*$', '') .. 'timing.lua')(work)
