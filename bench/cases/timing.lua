-- Runs work once untimed (as every side of the bench does: the first run in
-- a process pays for fresh memory from the system), then until 0.3 s of
-- processor time have passed; prints the check value and the seconds per
-- run.
return function(work)
  work()
  local n, check, t0 = 0, nil, os.clock()
  repeat
    check = work()
    n = n + 1
  until os.clock() - t0 >= 0.3
  print(check)
  print(string.format('%.9f', (os.clock() - t0) / n))
end
