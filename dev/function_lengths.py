#!/usr/bin/env python3
"""Lists the C and C++ functions of the programs that are longer than a limit.

A function's length is counted from the first line of its declarator to
its closing brace. The scan counts braces after taking out comments,
string and character literals and preprocessor lines; it descends into
namespaces, classes, structs and extern blocks, so that member functions
defined in a class count as functions of their own, and takes every other
block at the top (initialisers, enumerations) as data. A lambda counts
towards the function that holds it.

Usage: function_lengths.py [--limit N] [--root DIR] [--all] [FOLDER...]
  FOLDER: the folders to scan, relative to the root (default: the
  programs: admin procedures keeper tools common platform dev/kq5drv).
  --limit N: the longest a function may be (default 150).
  --all: print every function with its length, longest first.
Prints FILE:LINE: NAME LENGTH for each function over the limit and exits 1
when there is one.
"""

import argparse
import os
import re
import sys

PROGRAMS = ["admin", "procedures", "keeper", "tools", "common", "platform", "dev/kq5drv"]
SUFFIXES = (".cc", ".c", ".h", ".cpp", ".hpp", ".inc")

CONTAINER = re.compile(r"^(.*\s)?(namespace|class|struct|union)\b|^extern\s+\"")
ENUM = re.compile(r"\benum\b")
IDENT = re.compile(r"(operator\s*[^\s(]+|~?[A-Za-z_]\w*)\s*$")
NOT_NAMES = {"__attribute__", "alignas", "decltype", "noexcept", "throw"}


def declared_name(header):
    """The name of the function a header declares, or None when the header
    is not a function's (no parameter list at its end, or an assignment)."""
    depth = 0
    first_paren = None
    last_close = None
    for k, ch in enumerate(header):
        if ch == "(":
            if depth == 0 and first_paren is None:
                m = IDENT.search(header[:k])
                if m and m.group(1) not in NOT_NAMES:
                    first_paren = k
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                last_close = k
        elif ch == "=" and depth == 0 and first_paren is None:
            return None  # an initialiser (a lambda or a table)
    if first_paren is None or last_close is None or depth != 0:
        return None
    m = IDENT.search(header[:first_paren])
    q = re.search(r"([\w:~<>]*)$", header[:m.start()].rstrip()) if m else None
    prefix = q.group(1) if q and q.group(1).endswith("::") else ""
    return prefix + m.group(1)


def blank_out(text):
    """The text with comments, literals and preprocessor lines made blanks
    (newlines kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if m:
                close = ")" + m.group(1) + '"'
                end = text.find(close, i + m.end())
                end = n if end < 0 else end + len(close)
                out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
                i = end
                continue
        if c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()) and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = min(j + 1, n)
            line_start = False
            continue
        out.append(c)
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        i += 1
    return "".join(out)


def functions(text):
    """(name, first line, length) of each function defined in the text."""
    clean = blank_out(text)
    found = []
    depth = 0  # open namespaces, classes and extern blocks
    header_start = 0  # where the text before the next brace begins
    i, n = 0, len(clean)
    while i < n:
        c = clean[i]
        if c == ";":
            header_start = i + 1
        elif c == "}":
            depth = max(depth - 1, 0)
            header_start = i + 1
        elif c == "{":
            header = clean[header_start:i].strip()
            container = CONTAINER.match(header) is not None and not ENUM.search(header)
            name = None if container or ENUM.search(header) else declared_name(header)
            if container:
                depth += 1
                header_start = i + 1
                i += 1
                continue
            # A function body or a data block: read to its closing brace.
            level = 1
            j = i + 1
            while j < n and level > 0:
                level += {"{": 1, "}": -1}.get(clean[j], 0)
                j += 1
            if name is not None:
                access = re.match(r"\s*((public|private|protected)\s*:\s*)*", clean[header_start:i])
                lead = access.end() if access else 0
                first = clean.count("\n", 0, header_start + lead) + 1
                last = clean.count("\n", 0, j - 1) + 1
                found.append((name, first, last - first + 1))
            header_start = j
            i = j
            continue
        i += 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=150)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--all", action="store_true")
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    rows = []
    for folder in args.folders or PROGRAMS:
        base = os.path.join(root, folder)
        if os.path.isfile(base):
            paths = [base]
        else:
            paths = []
            for dirpath, dirnames, filenames in os.walk(base):
                dirnames.sort()
                paths += [os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(SUFFIXES)]
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            rel = os.path.relpath(path, root)
            rows += [(length, rel, line, name) for name, line, length in functions(text)]
    if args.all:
        for length, rel, line, name in sorted(rows, key=lambda r: (-r[0], r[1], r[2])):
            print(f"{rel}:{line}: {name} {length}")
        return 0
    over = sorted((r for r in rows if r[0] > args.limit), key=lambda r: (-r[0], r[1], r[2]))
    for length, rel, line, name in over:
        print(f"{rel}:{line}: {name} {length} lines (limit {args.limit})")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
