#!/usr/bin/env python3
"""Checks every #include of the source tree against the table "Folders and what each may include"
of docs/architecture.md, so that the table and the code keep agreeing.

Each row names its folders in the first column (`ipgate/`) and what their files may include in
the last: backticked patterns of the files that quoted includes may name (`framework/` a folder,
`platform/*.h` the headers directly in platform/, `zel/ax25_*`, `framework/settings_file.h`),
"anything above" for every folder of the rows above, "the system's headers" for any <...>
header, "the C library" for C's standard headers only. A folder's files may always include the
folder's own files and, unless the row says otherwise, the C and C++ standard library. A folder
with sources but no row is a fault too, so that a new folder gets its rule.
Usage: include_rules.py ROOT      prints each fault; exit 1 when there is any."""
import os
import re
import sys

SOURCE = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIP = {"build", "dist", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

C_HEADERS = set("""assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h
math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h
stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h wchar.h wctype.h""".split())
CXX_HEADERS = set("""algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat
charconv chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts condition_variable
coroutine csetjmp csignal cstdalign cstdarg cstdbool cstddef cstdint cstdio cstdlib cstring ctgmath ctime
cuchar cwchar cwctype deque exception execution filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
semaphore set shared_mutex source_location span sstream stack stdexcept stop_token streambuf string
string_view syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
unordered_set utility valarray variant vector version""".split())


def table_rows(doc):
    """[(folders, patterns, angle rule, anything_above)] in the table's order."""
    text = open(doc, encoding="utf-8").read()
    start = text.index("## Folders and what each may include")
    rows = []
    for line in text[start:].splitlines()[1:]:
        if line.startswith("#"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        folders = re.findall(r"`([^`]+)`", cells[0])
        rule = cells[-1]
        angle = "any" if "system's headers" in rule else "c" if "the C library" in rule else "standard"
        rows.append((folders, re.findall(r"`([^`]+)`", rule), angle, "anything above" in rule))
    return rows


def matches(path, pattern):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    regex = "^" + ".*".join(re.escape(part) for part in pattern.split("*")).replace(".*", "[^/]*") + "$"
    return re.match(regex, path) is not None


def resolve(root, source, name):
    """The included file's path from the root, or None."""
    for base in (os.path.dirname(source), "", "include"):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return path.replace(os.sep, "/")
    return None


def main():
    root = os.path.abspath(sys.argv[1])
    rows = table_rows(os.path.join(root, "docs", "architecture.md"))
    faults = []
    row_of = {}
    for number, (folders, _, _, _) in enumerate(rows):
        for f in folders:
            row_of[f.rstrip("/")] = number
    for top in sorted(os.listdir(root)):
        if top in SKIP or top.startswith(".") or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in SKIP)
            for f in sorted(files):
                if not f.endswith(SOURCE):
                    continue
                source = os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")
                if top not in row_of:
                    faults.append("%s: the folder %s/ has no row in the table" % (source, top))
                    continue
                number = row_of[top]
                own, patterns, angle, above = rows[number]
                allowed = list(own) + patterns
                if above:
                    allowed += [f for r in rows[:number] for f in r[0]]
                    angle = "any"
                with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
                    for line_number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        where = "%s:%d: #include %s%s%s" % (source, line_number, m.group(1), m.group(2),
                                                            ">" if m.group(1) == "<" else '"')
                        if m.group(1) == "<":
                            header = m.group(2)
                            ok = angle == "any" or header in C_HEADERS or (angle == "standard" and header in CXX_HEADERS)
                            if not ok:
                                faults.append(where + ": a system header, which the row of %s does not allow" % top)
                            continue
                        path = resolve(root, source, m.group(2))
                        if path is None:
                            faults.append(where + ": no such file")
                        elif not any(matches(path, p) for p in allowed):
                            faults.append(where + ": %s is not in what the row of %s allows" % (path, top))
    for fault in faults:
        print(fault)
    print("%d faults in the includes of the source tree" % len(faults) if faults else
          "every #include agrees with docs/architecture.md")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
