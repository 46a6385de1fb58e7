#!/usr/bin/env python3
"""temporary_names_apart.py NYSCRIPT SCRIPT COUNT: starts two instances of
the script runner on one temporary folder, lets both ask COUNT temporary
names with one prefix at the same moment, each writing every name's file at
once, and checks that no name went to both and that every file holds what
the instance it went to wrote. Prints "apart: ..." when so."""
import os
import subprocess
import sys
import tempfile


def main():
    nyscript, script, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with tempfile.TemporaryDirectory() as run:
        os.chmod(run, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=run, LC_ALL="C")
        marks = ["first", "second"]
        errs = [tempfile.TemporaryFile("w+") for _ in marks]
        procs = [subprocess.Popen([nyscript, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=e, env=env, text=True) for e in errs]
        # Both are running and wait for their input: it goes to both at once.
        for p, mark in zip(procs, marks):
            p.stdin.write("%s\n%d\n" % (mark, count))
        for p in procs:
            p.stdin.close()
        outs = []
        for p, e in zip(procs, errs):
            out = p.stdout.read()
            if p.wait(timeout=240) != 0:
                e.seek(0)
                print("an instance ended with status %d\n%s" % (p.returncode, e.read()[-3000:]))
                return 1
            outs.append(out.split())
        failed = False
        for mark, names in zip(marks, outs):
            if len(names) != count:
                print("%s: %d names, not %d" % (mark, len(names), count))
                failed = True
        shared = set(outs[0]) & set(outs[1])
        if shared:
            print("%d names went to both instances, such as %s" % (len(shared), sorted(shared)[0]))
            failed = True
        wrong = 0
        for mark, names in zip(marks, outs):
            for i, name in enumerate(names, 1):
                with open(name, encoding="latin-1") as f:
                    if f.read() != "%s %d" % (mark, i):
                        wrong += 1
        if wrong:
            print("%d files hold what the other instance wrote" % wrong)
            failed = True
        if failed:
            return 1
        print("apart: %d + %d names, none shared, every file holds its own text" % (count, count))
        return 0


if __name__ == "__main__":
    sys.exit(main())
