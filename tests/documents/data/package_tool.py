#!/usr/bin/env python3
"""An independent writer and reader of the appended block chain and the
package archive, written from the format description alone.

  package_tool.py fixtures OUTDIR   writes the test files into OUTDIR
  package_tool.py tree FILE         reads the package of FILE and prints its
                                    tree: "D path" for a folder, "F path size
                                    md5" for a file, in stored order; exits 2
                                    when the digest does not match

Chain: each block is NameLength (u16 LE, counting the 0x83 terminator), the
name, 0x83, the data, BlockStart (u32 LE, offset of NameLength) and "nyZip".
Archive: "[" name "|" size "|" content "]" and "{" name "|" size "|" entries "}".
"""
import hashlib
import os
import struct
import sys
import zlib

ARCHIVE = b"$L$F$S$"
DIGEST = b"$L$F$S$S$"


def block(start, name, data, terminator=b"\x83"):
    return struct.pack("<H", len(name) + 1) + name + terminator + data + struct.pack("<I", start) + b"nyZip"


def append(buf, name, data):
    return buf + block(len(buf), name, data)


def archive(entries):
    out = b""
    for name, value in entries:
        if isinstance(value, list):
            inner = archive(value)
            out += b"{" + name + b"|" + str(len(inner)).encode() + b"|" + inner + b"}"
        else:
            out += b"[" + name + b"|" + str(len(value)).encode() + b"|" + value + b"]"
    return out


def package_file(image, text, digest=True):
    buf = append(image, ARCHIVE, zlib.compress(text))
    if digest:
        buf = append(buf, DIGEST, hashlib.md5(text).hexdigest().encode())
    return buf


IMAGE = b"\x7fELF" + bytes(range(256)) * 4  # stands for the program image

TREE = [
    (b"app-info", [(b"about.xml", b"<about/>")]),
    (b"certificates", [
        (b"certificate.root.pem", b"ROOT"),
        (b"certificate.cert.pem", b"CERT"),
        (b"certificate.key.pem", b"KEY"),
    ]),
    (b"help", [
        (b"index.xml", b"<help>index</help>"),
        (b"pages", [(b"a.htm", b"<p>a</p>"), (b"empty", [])]),
    ]),
    (b"desktop.xml", b"<desktop/>"),
    (b"switches", b"F=default\r\n"),
    (b"binary.bin", bytes(range(256)) + b"]}|[{"),
]

TREE2 = [(b"desktop.xml", b"<desktop version='2'/>"), (b"switches", b"")]


def fixtures(out):
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    text = archive(TREE)
    put("package.archive", text)
    put("package.exe", package_file(IMAGE, text))
    put("package2.archive", archive(TREE2))
    put("package2.exe", package_file(IMAGE, archive(TREE2)))
    put("nodigest.exe", package_file(IMAGE, text, digest=False))
    put("plain.bin", IMAGE)
    put("empty.bin", b"")
    put("short.bin", b"nyZip")

    # Named blocks of another module file; two of one name: the later wins.
    buf = append(IMAGE, b"help/a.htm", b"first")
    buf = append(buf, b"other", b"x" * 300)
    buf = append(buf, b"Help/A.htm", b"second")
    buf = append(buf, "Žluť".encode("cp1250"), b"czech")
    put("blocks.bin", buf)

    # A digest that a cache made by the test matches, over a broken archive
    # block: only the cache can give the package.
    cached = archive([(b"from-cache.txt", b"cache")])
    buf = append(IMAGE, ARCHIVE, b"not a zlib stream")
    put("cacheonly.exe", append(buf, DIGEST, hashlib.md5(cached).hexdigest().encode()))
    put("cacheonly.archive", cached)

    # Damaged chains.
    good = append(IMAGE, b"want", b"data")
    n = len(good)
    put("forward.bin", good + struct.pack("<I", n + 3) + b"nyZip")             # start after the trailer
    put("self.bin", good + struct.pack("<I", n) + b"nyZip")                    # start at the trailer itself
    into_name = good + struct.pack("<H", 40) + b"abc\x83" + struct.pack("<I", n) + b"nyZip"
    put("intoname.bin", into_name)                                             # name runs past the trailer
    put("noterm.bin", good + block(n, b"bad", b"zz", terminator=b"\x00"))     # newest name without 0x83
    put("zeroname.bin", good + struct.pack("<H", 0) + b"zz" + struct.pack("<I", n) + b"nyZip")
    put("huge.bin", good + struct.pack("<I", 0xFFFFFFFF) + b"nyZip")
    z = zlib.compress(text)
    buf = append(IMAGE, ARCHIVE, z[: len(z) // 2])
    put("truncated.exe", append(buf, DIGEST, hashlib.md5(text).hexdigest().encode()))


def read_chain(data):
    blocks = {}
    end = len(data)
    while end >= 9 and data[end - 5:end] == b"nyZip":
        start = struct.unpack("<I", data[end - 9:end - 5])[0]
        nl = struct.unpack("<H", data[start:start + 2])[0]
        name = data[start + 2:start + 2 + nl]
        assert nl > 0 and name[-1:] == b"\x83" and start + 2 + nl <= end - 9, "corrupted"
        blocks.setdefault(name[:-1].lower(), data[start + 2 + nl:end - 9])
        end = start
        if end < 1:
            break
    return blocks


def walk(text, path, out):
    pos = 0
    while pos < len(text):
        kind = text[pos:pos + 1]
        bar = text.index(b"|", pos)
        name = text[pos + 1:bar].decode("cp1250")
        bar2 = text.index(b"|", bar + 1)
        size = int(text[bar + 1:bar2])
        content = text[bar2 + 1:bar2 + 1 + size]
        close = text[bar2 + 1 + size:bar2 + 2 + size]
        assert (kind, close) in ((b"[", b"]"), (b"{", b"}")), "malformed at %d" % pos
        if kind == b"{":
            out.append("D %s/%s" % (path, name))
            walk(content, path + "/" + name, out)
        else:
            out.append("F %s/%s %d %s" % (path, name, size, hashlib.md5(content).hexdigest()))
        pos = bar2 + 2 + size


def tree(path):
    with open(path, "rb") as f:
        blocks = read_chain(f.read())
    text = zlib.decompress(blocks[ARCHIVE.lower()])
    out = []
    walk(text, "", out)
    sys.stdout.write("\n".join(out) + "\n")
    if hashlib.md5(text).hexdigest().encode() != blocks.get(DIGEST.lower()):
        sys.exit(2)


if __name__ == "__main__":
    if sys.argv[1] == "fixtures":
        fixtures(sys.argv[2])
    elif sys.argv[1] == "tree":
        tree(sys.argv[2])
    else:
        sys.exit("unknown command")
