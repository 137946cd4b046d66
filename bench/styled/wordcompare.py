#!/ usr / bin / python3
"""Word-by-word comparison of a PDF with a reference PDF of the same document.

    wordcompare.py OURS.pdf REFERENCE.pdf [--tol PT] [--list]

Prints: recall (reference words matched in order), placed (matched on the same page within
TOL points of the reference's x and baseline), font (same family, weight, slant and size
within 0.5 pt), both over the reference's words, and the page counts. Families are
compared without subset tags and style suffixes, with the metric-compatible names folded
together. Used by bench/styled and the styled layout's tests.
"""
import difflib
import re
import sys

import fitz

SAME = {"arial": "liberationsans", "arialmt": "liberationsans", "helvetica": "liberationsans",
        "timesnewroman": "liberationserif", "timesnewromanpsmt": "liberationserif",
        "times": "liberationserif", "couriernew": "liberationmono", "courier": "liberationmono"}


def family(font):
    name = re.sub(r"^[A-Z]{6}\+", "", font)
    name = re.split(r"[,-]", name)[0].lower().replace(" ", "")
    name = re.sub(r"(bold|italic|oblique|regular|mt|psmt)+$", "", name)
    return SAME.get(name, name)


def read(path):
    doc = fitz.open(path)
    words = []
    for number, page in enumerate(doc):
        spans = [(fitz.Rect(s["bbox"]), s["font"], s["size"], s["flags"], s["origin"][1])
                 for b in page.get_text("dict")["blocks"] for l in b.get("lines", [])
                 for s in l["spans"]]
        for x0, y0, x1, y1, text, *_ in page.get_text("words"):
            mid = fitz.Point((x0 + x1) / 2, (y0 + y1) / 2)
            span = next((s for s in spans if s[0].contains(mid)), None)
            font, size, flags, base = span[1:] if span else ("?", 0, 0, y1)
            low = font.lower()
            words.append({"page": number, "x": x0, "base": base, "text": text, "family": family(font),
                          "bold": "bold" in low or bool(flags & 16),
                          "italic": "italic" in low or "oblique" in low or bool(flags & 2),
                          "size": size, "font": font})
    words.sort(key=lambda w: (w["page"], round(w["base"] / 3), w["x"]))
    return words, len(doc)


def compare(ours_path, reference_path, tol=2.0):
    ours, our_pages = read(ours_path)
    ref, ref_pages = read(reference_path)
    matcher = difflib.SequenceMatcher(a=[w["text"] for w in ours], b=[w["text"] for w in ref],
                                      autojunk=False)
    matched = placed = fonted = 0
    wrong = []
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            a, b = ours[block.a + k], ref[block.b + k]
            matched += 1
            here = a["page"] == b["page"] and abs(a["x"] - b["x"]) <= tol and abs(a["base"] - b["base"]) <= tol
            face = (a["family"], a["bold"], a["italic"]) == (b["family"], b["bold"], b["italic"]) and \
                abs(a["size"] - b["size"]) <= 0.5
            placed += here
            fonted += face
            if not (here and face):
                wrong.append((a, b))
    n = max(1, len(ref))
    return {"recall": matched / n, "placed": placed / n, "font": fonted / n, "pages": our_pages,
            "ref_pages": ref_pages, "words": len(ours), "ref_words": len(ref), "wrong": wrong}


def main():
    args = sys.argv[1:]
    tol = 2.0
    show = "--list" in args
    if "--tol" in args:
        k = args.index("--tol")
        tol = float(args[k + 1])
        del args[k:k + 2]
    args = [a for a in args if a != "--list"]
    r = compare(args[0], args[1], tol)
    print(f"recall={r['recall']:.3f} placed={r['placed']:.3f} font={r['font']:.3f} "
          f"pages={r['pages']}/{r['ref_pages']} words={r['words']}/{r['ref_words']}")
    if show:
        for a, b in r["wrong"][:40]:
            print(f"  {b['text']!r}: ours p{a['page'] + 1} x{a['x']:.1f} y{a['base']:.1f} {a['font']} "
                  f"{a['size']:.1f} | ref p{b['page'] + 1} x{b['x']:.1f} y{b['base']:.1f} {b['font']} {b['size']:.1f}")


if __name__ == "__main__":
    main()
