#!/ usr / bin / python3
"""Converts every template of a corpus directory with the styled layout and compares each
with the office suite's PDF of it (NAME.odt beside NAME.office.pdf).

    bench/styled/corpus.py QUILLET CORPUS_DIR [OUT_DIR] [--worst N]

Prints the files converted, word recall, placement share (2 pt), font agreement and the
share of files with the office suite's page count (over all reference words / files), the
blank pages, and the median and worst time of one conversion as a whole process.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wordcompare  # noqa: E402

import fitz  # noqa: E402


def main():
    args = sys.argv[1:]
    worst = 0
    if "--worst" in args:
        k = args.index("--worst")
        worst = int(args[k + 1])
        del args[k:k + 2]
    quillet, corpus = args[0], args[1]
    out = args[2] if len(args) > 2 else tempfile.mkdtemp(prefix="styled-corpus-")
    os.makedirs(out, exist_ok=True)
    names = sorted(f[:-4] for f in os.listdir(corpus)
                   if f.endswith((".odt", ".fodt")) and os.path.exists(os.path.join(corpus, f[:-4] + ".office.pdf")))
    names += sorted(f[:-5] for f in os.listdir(corpus)
                    if f.endswith(".fodt") and os.path.exists(os.path.join(corpus, f[:-5] + ".office.pdf")))
    converted = 0
    times = []
    totals = {"ref": 0, "matched": 0.0, "placed": 0.0, "font": 0.0}
    same_pages = 0
    blank = 0
    rows = []
    env = dict(os.environ)
    for name in names:
        src = next(p for p in (os.path.join(corpus, name + ".odt"), os.path.join(corpus, name + ".fodt"))
                   if os.path.exists(p))
        pdf = os.path.join(out, name + ".pdf")
        start = time.perf_counter()
        run = subprocess.run([quillet, src, "-o", pdf, "--quiet"], capture_output=True, env=env)
        times.append(time.perf_counter() - start)
        if run.returncode != 0 or not os.path.exists(pdf):
            print(f"FAILED {name}: {run.stderr.decode(errors='replace').strip()}")
            rows.append((0, name, None))
            continue
        converted += 1
        r = wordcompare.compare(pdf, os.path.join(corpus, name + ".office.pdf"))
        n = r["ref_words"]
        totals["ref"] += n
        totals["matched"] += r["recall"] * n
        totals["placed"] += r["placed"] * n
        totals["font"] += r["font"] * n
        same_pages += r["pages"] == r["ref_pages"]
        # A page of ours with nothing on it where the office suite's has words.
        ref = fitz.open(os.path.join(corpus, name + ".office.pdf"))
        for number, page in enumerate(fitz.open(pdf)):
            if page.get_text("words") or page.get_images() or page.get_drawings():
                continue
            if number < len(ref) and ref[number].get_text("words"):
                blank += 1
                print(f"BLANK {name} page {number + 1}")
        rows.append((r["placed"], name, r))
    n = max(1, totals["ref"])
    print(f"files={len(names)} converted={converted} recall={totals['matched'] / n:.3f} "
          f"placed={totals['placed'] / n:.3f} font={totals['font'] / n:.3f} "
          f"same_pages={same_pages / max(1, len(names)):.3f} blank_pages={blank} "
          f"median_ms={statistics.median(times) * 1000:.1f} max_ms={max(times) * 1000:.1f}")
#The files that lose the most placed words first.
    rows.sort(key=lambda row: -(1 - row[0]) * (row[2]["ref_words"] if row[2] else 0))
    for placed, name, r in rows[:worst]:
        if r:
            print(f"  {name}: recall={r['recall']:.3f} placed={placed:.3f} font={r['font']:.3f} "
                  f"pages={r['pages']}/{r['ref_pages']} words={r['ref_words']}")


if __name__ == "__main__":
    main()
