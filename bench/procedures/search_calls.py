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
#   search_calls.py report CALLS.out ENGINE_DIR WARMUP TERMS...
#       the Markdown table: per term its hits, p50 and p95 of the procedure
#       calls (kq5call --timing, blocks "call=N") and of the engine's
#       searches (ENGINE_DIR/TERM.out of vktdrv search --timing), and the
#       ratios of the procedure to the engine; the first WARMUP calls and
#       rounds of each term are not counted.
import collections, re, sys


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


def report(calls_out, engine_dir, words, warmup):
    # The procedure: the blocks of the calls file, one term after another,
    # `warmup` calls of each not counted.
    per_call = {}
    call = 0
    totals = {}
    with open(calls_out, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("call="):
                call = int(line[5:])
            elif line.startswith("elapsed_ms="):
                per_call[call] = float(line.strip()[11:])
            elif line.startswith("out totalDocs="):
                totals[call] = int(line.split("=")[1].split()[0])
    rounds = len(per_call) // len(words)
    print("| term | hits | rows | procedure p50 ms | procedure p95 ms | engine p50 ms | engine p95 ms "
          "| ratio p50 | ratio p95 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for i, w in enumerate(words):
        first = i * rounds + 1
        proc = [per_call[c] for c in range(first + warmup, first + rounds) if c in per_call]
        eng, docs = [], 0
        with open("%s/%s.out" % (engine_dir, w)) as f:
            for n, line in enumerate(f):
                m = re.match(r"round \d+ elapsed_ms=([0-9.]+) docs=(\d+)", line)
                if m and n >= warmup:
                    eng.append(float(m.group(1)))
                    docs = int(m.group(2))
        p50, p95 = percentile(proc, 50), percentile(proc, 95)
        e50, e95 = percentile(eng, 50), percentile(eng, 95)
        print("| %s | %d | %d | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |"
              % (w, docs, totals.get(first, -1), p50, p95, e50, e95, p50 / e50, p95 / e95))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "table":
        table(sys.argv[2], sys.argv[3])
    elif cmd == "terms":
        terms(sys.argv[2], [int(c) for c in sys.argv[3:]])
    elif cmd == "report":
        report(sys.argv[2], sys.argv[3], sys.argv[5:], int(sys.argv[4]))
