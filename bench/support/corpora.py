#!/usr/bin/env python3
# Extracts the benchmark corpora from installed Debian packages into the
# directory given as the first argument (the corpora named after it, or
# en and ja):
#   en  the entries of the GCIDE dictionary (package dict-gcide), one
#       document an entry;
#   ja  the paragraphs of the Japanese manual pages (package manpages-ja),
#       one document a paragraph;
#   wn  the glosses of WordNet's synsets (package wordnet-base), one
#       document a synset;
#   zh  the Chinese fortunes (package fortunes-zh), one document a fortune,
#       terminal colour sequences removed.
# For each corpus: NAME.tsv (number<TAB>text, for vktdrv), NAME.asc (texts
# separated by 0x1E, for sqlite3's .import --ascii), NAME.grn (Groonga's
# commands: the table, the documents as JSON, then lexicon and index) and
# NAME.stats (documents and bytes of text). Document i of NAME.tsv is the
# i-th record of NAME.asc (rowid i + 1 of an imported table).
import glob, gzip, json, os, re, sys

work = sys.argv[1]
B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

def b64(s):
    v = 0
    for c in s:
        v = v * 64 + B64.index(c)
    return v

def gcide():
    data = gzip.open("/usr/share/dictd/gcide.dict.dz").read()
    seen, docs = set(), []
    with open("/usr/share/dictd/gcide.index", encoding="utf-8", errors="replace") as index:
        for line in index:
            f = line.rstrip("\n").split("\t")
            if len(f) < 3 or f[0].startswith("00-database") or f[0].startswith("00database"):
                continue
            where = (b64(f[1]), b64(f[2]))
            if where in seen:
                continue
            seen.add(where)
            text = " ".join(data[where[0]:where[0] + where[1]].decode("utf-8", "replace").split())
            if text:
                docs.append(text)
    return docs

ESCAPE = re.compile(r"\\(f[BIRP1-4]|f\(..|f\[[^\]]*\]|s[-+]?\d+|\(..|\[[^\]]*\]|\*\(..|\*\[[^\]]*\]|\*.|e|-|&|\||\^|0|~|c|:|%|\"|.)")
BREAKS = {"PP", "P", "LP", "TP", "IP", "HP", "SH", "SS", "TH", "br", "sp", "nf", "fi", "RS", "RE",
          "EX", "EE", "in", "ti", "PD", "Pp", "Sh", "Ss", "Bl", "El", "It"}
INLINE = {"B", "I", "BI", "IB", "BR", "RB", "IR", "RI", "SM", "SB", "Nm", "Ar", "Fl", "Op", "Xr",
          "Nd", "Cm", "Pa", "Em", "Dv", "Ev", "Va", "Li", "Sy", "Ql", "Dq", "Sq"}

def unescape(s):
    def one(m):
        e = m.group(1)
        return {"e": "\\", "-": "-", "~": " ", "0": " "}.get(e, "")
    return ESCAPE.sub(one, s)

def manpages_ja():
    docs = []
    for name in sorted(glob.glob("/usr/share/man/ja/man*/*")):
        try:
            raw = gzip.open(name).read() if name.endswith(".gz") else open(name, "rb").read()
            text = raw.decode("utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        para = []
        def flush():
            t = " ".join(" ".join(para).split())
            if t:
                docs.append(t)
            para.clear()
        for line in text.split("\n"):
            if line.startswith(('.\\"', "'\\\"", '\\"')):
                continue
            if line.startswith((".", "'")):
                req = line[1:].split()
                req_name = req[0] if req else ""
                args = unescape(" ".join(req[1:]).replace('"', ""))
                if req_name in BREAKS:
                    flush()
                    if req_name in ("SH", "SS", "Sh", "Ss") and args.strip():
                        docs.append(" ".join(args.split()))
                elif req_name in INLINE:
                    para.append(args)
                continue
            if not line.strip():
                flush()
                continue
            para.append(unescape(line))
        flush()
    return docs

def wordnet_glosses():
    docs = []
    for part in ("noun", "verb", "adj", "adv"):
        with open("/usr/share/wordnet/data." + part, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  "):
                    continue  # the licence at the top of the file
                bar = line.find(" | ")
                if bar >= 0 and line[bar + 3:].strip():
                    docs.append(" ".join(line[bar + 3:].split()))
    return docs

COLOUR = re.compile(r"\x1b\[[0-9;]*m")

def fortunes_zh():
    docs = []
    for name in ("chinese", "song100", "tang300"):
        with open("/usr/share/games/fortunes/" + name, encoding="utf-8", errors="replace") as f:
            text = COLOUR.sub("", f.read())
        for piece in re.split(r"\n%\n", text):
            piece = " ".join(piece.split())
            if piece and piece != "%":
                docs.append(piece)
    return docs

wanted = sys.argv[2:] or ["en", "ja"]
for corpus, extract in (("en", gcide), ("ja", manpages_ja), ("wn", wordnet_glosses), ("zh", fortunes_zh)):
    if corpus not in wanted:
        continue
    docs = extract()
    docs = [d.replace("\t", " ").replace("\x1e", " ").replace("\x1f", " ") for d in docs]
    path = os.path.join(work, corpus)
    with open(path + ".tsv", "w", encoding="utf-8") as tsv, \
         open(path + ".asc", "w", encoding="utf-8") as asc, \
         open(path + ".grn", "w", encoding="utf-8") as grn:
        grn.write("table_create Docs TABLE_NO_KEY\n"
                  "column_create Docs body COLUMN_SCALAR LongText\n"
                  "load --table Docs\n[\n")
        for i, d in enumerate(docs):
            tsv.write("%d\t%s\n" % (i, d))
            asc.write(d + "\x1e")
            grn.write(("" if i == 0 else ",\n") + json.dumps({"body": d}, ensure_ascii=False))
        grn.write("\n]\n"
                  "table_create Terms TABLE_PAT_KEY ShortText --default_tokenizer TokenBigram"
                  " --normalizer NormalizerAuto\n"
                  "column_create Terms idx COLUMN_INDEX|WITH_POSITION Docs body\n")
    with open(path + ".stats", "w") as f:
        f.write("%d %d\n" % (len(docs), sum(len(d.encode("utf-8")) for d in docs)))
