#!/usr/bin/env python3
# The helper of bench/procedures/search_calls:
#
#   search_calls.py table CORPUS.tsv OUT.asc
#       the rows of the benchmark's table: ID (from 1), TITLE (the entry's
#       headword, at most 80 characters) and BODY, as sqlite3's .import
#       --ascii reads them (fields 0x1F, records 0x1E).
#   search_calls.py terms CORPUS.tsv COUNT...
#       one word a line for each wanted document count: the word whose
#       number of documents is closest to it (letters only, 4 or more).
#   search_calls.py report WORK WARMUP NONE TERMS...
#       the Markdown tables of both families: per term its hits, p50 and p95
#       of the procedure calls (kq5call --timing, blocks "call=N";
#       WORK/calls.r|p.PASS.out) and of the
#       engine's searches with a kept handle (WORK/engine.r|p/TERM.PASS.out
#       of vktdrv search --timing), every pass's together, their
#       ratios, FTS5's p50 (WORK/fts5.out: the ranking family against
#       FTS5's ORDER BY rank, the plain one against its first matches) and
#       the procedure's ratio to it;
#       then the fixed cost of a call of the term NONE that finds nothing.
#       The first WARMUP calls and rounds of each term are not counted.
#   search_calls.py threads WORK CALLS
#       the throughput table of WORK/threads (threads, start, end) and
#       WORK/threads.N.out.
#   search_calls.py fts5 CORPUS.tsv DB ROUNDS WARMUP TERMS...
#       the terms in an FTS5 table of the corpus, in process: per term the
#       timed rounds (count(*) of the MATCH and the first 10 rows, plain
#       and ordered by rank).
import collections, glob, re, sys


def table(corpus, asc_path):
    with open(corpus, encoding="utf-8") as src, open(asc_path, "w", encoding="utf-8") as asc:
        for n, line in enumerate(src):
            body = line.rstrip("\n").split("\t", 1)[1]
            head = body.split(" \\", 1)[0]
            title = " ".join(head.split()[:6])[:80]
            asc.write("%d\x1f%s\x1f%s\x1e" % (n + 1, title, body))


def terms(corpus, counts):
    df = collections.Counter()
    word = re.compile(r"[a-z]{4,}")
    with open(corpus, encoding="utf-8") as src:
        for line in src:
            df.update(set(word.findall(line.split("\t", 1)[1].lower())))
    for want in counts:
        best = min(df.items(), key=lambda kv: (abs(kv[1] - want), kv[0]))
        print(best[0])


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def proc_times(pattern, words, warmup):
    """Per word: the timed calls after `warmup` of every pass (the files
    `pattern` matches) and the totalDocs seen."""
    out = {w: ([], -1) for w in words}
    for path in sorted(glob.glob(pattern)):
        for w, (times, total) in proc_times_of(path, words, warmup).items():
            out[w] = (out[w][0] + times, total)
    return out


def proc_times_of(calls_out, words, warmup):
    per_call, totals, call = {}, {}, 0
    with open(calls_out, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("call="):
                call = int(line[5:])
            elif line.startswith("elapsed_ms="):
                per_call[call] = float(line.strip()[11:])
            elif line.startswith("out totalDocs="):
                totals[call] = int(line.split("=")[1].split()[0])
    rounds = len(per_call) // len(words)
    out = {}
    for i, w in enumerate(words):
        first = i * rounds + 1
        out[w] = ([per_call[c] for c in range(first + warmup, first + rounds) if c in per_call],
                  totals.get(first, -1))
    return out


def engine_times(pattern, warmup):
    times, docs = [], 0
    for path in sorted(glob.glob(pattern)):
        with open(path) as f:
            for n, line in enumerate(f):
                m = re.match(r"round \d+ elapsed_ms=([0-9.]+) docs=(\d+)", line)
                if m and n >= warmup:
                    times.append(float(m.group(1)))
                    docs = int(m.group(2))
    return times, docs


def fts5_times(path):
    """Per family (r ranked, p plain) and word: the timed rounds."""
    out = {"r": {}, "p": {}}
    with open(path) as f:
        for line in f:
            family, w, rest = line.split(" ", 2)
            out[family][w] = [float(x) for x in rest.split()]
    return out


def report(work, warmup, none, words):
    everything = words + [none]
    fts_all = fts5_times("%s/fts5.out" % work)
    names = {"r": "ranking textSearch_r", "p": "plain textSearch"}
    fixed = {}
    for family in ("r", "p"):
        fts = fts_all[family]
        proc = proc_times("%s/calls.%s.*.out" % (work, family), everything, warmup)
        print("## %s\n" % names[family])
        print("| term | hits | procedure p50 ms | p95 ms | engine (kept handle) p50 ms | p95 ms "
              "| ratio p50 | ratio p95 | FTS5 p50 ms | procedure / FTS5 p50 |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        r50, r95, f50 = [], [], []
        for w in everything:
            times, _ = proc[w]
            eng, docs = engine_times("%s/engine.%s/%s.*.out" % (work, family, w), warmup)
            p50, p95 = percentile(times, 50), percentile(times, 95)
            e50, e95 = percentile(eng, 50), percentile(eng, 95)
            q50 = percentile(fts.get(w, []), 50)
            if w == none:
                fixed[family] = (p50, e50, q50)
                continue
            r50.append(p50 / e50)
            r95.append(p95 / e95)
            f50.append(p50 / q50)
            print("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.3f | %.2f |"
                  % (w, docs, p50, p95, e50, e95, p50 / e50, p95 / e95, q50, p50 / q50))
        print("\nmedian over the %d words: procedure / engine %.2f at p50, %.2f at p95; procedure / FTS5 %.2f at p50\n"
              % (len(r50), percentile(r50, 50), percentile(r95, 50), percentile(f50, 50)))
    print("## a call that finds nothing (%s)\n" % none)
    print("| family | procedure p50 ms | engine p50 ms | fixed cost ms | FTS5 p50 ms |")
    print("|---|---:|---:|---:|---:|")
    for family in ("r", "p"):
        p50, e50, q50 = fixed[family]
        print("| %s | %.3f | %.3f | %.3f | %.3f |" % (names[family], p50, e50, p50 - e50, q50))


def threads(work, calls):
    print("## throughput (ranking calls of every word, kq5call --threads N)\n")
    print("| threads | calls | seconds | calls/s | × one thread | per-call p50 ms | × one thread |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    base_rate = base_p50 = None
    with open("%s/threads" % work) as f:
        for line in f:
            t, start, end = line.split()
            secs = float(end) - float(start)
            times = []
            with open("%s/threads.%s.out" % (work, t), encoding="utf-8", errors="replace") as o:
                for l in o:
                    if l.startswith("elapsed_ms="):
                        times.append(float(l.strip()[11:]))
            rate = calls / secs
            p50 = percentile(times, 50)
            if base_rate is None:
                base_rate, base_p50 = rate, p50
            print("| %s | %d | %.2f | %.1f | %.2f | %.3f | %.2f |"
                  % (t, calls, secs, rate, rate / base_rate, p50, p50 / base_p50))


def fts5(corpus, db_path, rounds, warmup, words):
    """The words in SQLite FTS5, in process: count(*) of the MATCH and the
    first 10 rows' rowid and title, timed together, as the plain family
    answers (family p: the first 10 matches) and as the ranking family does
    (family r: the 10 best by FTS5's rank, bm25); one line a family and word
    with the timed rounds after `warmup` in ms."""
    import sqlite3, time
    con = sqlite3.connect(db_path)
    con.execute("CREATE VIRTUAL TABLE f USING fts5(title, body)")
    with open(corpus, encoding="utf-8") as src:
        rows = []
        for line in src:
            body = line.rstrip("\n").split("\t", 1)[1]
            title = " ".join(body.split(" \\", 1)[0].split()[:6])[:80]
            rows.append((title, body))
    con.executemany("INSERT INTO f (title, body) VALUES (?, ?)", rows)
    con.commit()
    rows = {"p": "SELECT rowid, title FROM f WHERE f MATCH ? LIMIT 10",
            "r": "SELECT rowid, title FROM f WHERE f MATCH ? ORDER BY rank LIMIT 10"}
    for family in ("r", "p"):
        for w in words:
            q = '"%s"' % w
            times = []
            for n in range(rounds):
                start = time.perf_counter()
                con.execute("SELECT count(*) FROM f WHERE f MATCH ?", (q,)).fetchone()
                con.execute(rows[family], (q,)).fetchall()
                ms = (time.perf_counter() - start) * 1000.0
                if n >= warmup:
                    times.append(ms)
            print(family, w, " ".join("%.4f" % t for t in times))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "table":
        table(sys.argv[2], sys.argv[3])
    elif cmd == "terms":
        terms(sys.argv[2], [int(c) for c in sys.argv[3:]])
    elif cmd == "report":
        report(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:])
    elif cmd == "threads":
        threads(sys.argv[2], int(sys.argv[3]))
    elif cmd == "fts5":
        fts5(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6:])
