#!/usr/bin/env python3
"""trace_kept.py NYSCRIPT: runs the script runner without --trace on a script
that traces LINES lines of 1 KB in its main block (before its loop ever
runs), once with none and once with 200,000, and compares the peak memory of
the two runs. Prints "grew N MB" and fails when the lines were kept (the
second run over 50 MB above the first)."""
import os
import subprocess
import sys
import tempfile

SCRIPT = """program TraceLines;
uses NyStd;
var I: Integer; S: String;
begin
  S := 'x';
  for I := 1 to 10 do S := S + S;
  for I := 1 to LINES do nyTrace(S);
  WriteLn('traced');
end.
"""


def peak_kb(nyscript, lines):
    with tempfile.NamedTemporaryFile("w", suffix=".pas", delete=False) as f:
        f.write(SCRIPT.replace("LINES", str(lines)))
    try:
        p = subprocess.Popen([nyscript, f.name], stdout=subprocess.PIPE, text=True)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        if "traced" not in out or status != 0:
            print("the script did not run: [%s] status %d" % (out.strip(), status))
            sys.exit(1)
        return usage.ru_maxrss
    finally:
        os.unlink(f.name)


def main():
    nyscript = sys.argv[1]
    base = peak_kb(nyscript, 0)
    traced = peak_kb(nyscript, 200000)
    grew = (traced - base) // 1024
    print("grew %d MB" % grew)
    return 0 if grew < 50 else 1


if __name__ == "__main__":
    sys.exit(main())
