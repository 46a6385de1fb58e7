print(string.upper("hello, ") .. ("  world  "):match("^%s*(.-)%s*$"))
