#!/usr/bin/env python3
"""Prints the navigation of a PDF from `qpdf --json=2` on stdin, one item a line.

outlines: "root <Count>", then per entry (indented by depth) "<title>|<Count>|<dest>".
annots:   per annotation "p<page> <Subtype> rect=<Rect> bs=<BS> dest=<dest> uri=<action>",
          the action as "URI:" and the URI in JSON quotes, or "-".
A destination reads "p<page> <type> <values...>", or "-" when there is none.
"""
import json
import sys


def main():
    mode = sys.argv[1]
    doc = json.load(sys.stdin)
    objects = doc["qpdf"][1]
    pages = [p["object"] for p in doc["pages"]]

    def value(ref):
        return objects["obj:" + ref]["value"]

    def text(v):
        return v[2:] if isinstance(v, str) and v[:2] in ("u:", "b:") else v

    def dest(d):
        if d is None:
            return "-"
        return " ".join(["p%d" % (pages.index(d[0]) + 1)] + [str(x).lstrip("/") for x in d[1:]])

    if mode == "outlines":
        root = value(objects["trailer"]["value"]["/Root"])
        if "/Outlines" not in root:
            print("no outlines")
            return
        print("root %d" % value(root["/Outlines"])["/Count"])

        def walk(items, depth):
            for item in items:
                count = value(item["object"])["/Count"]
                print("%s%s|%d|%s" % ("  " * depth, item["title"], count, dest(item["dest"])))
                walk(item["kids"], depth + 1)

        walk(doc["outlines"], 0)
    elif mode == "annots":
        for number, ref in enumerate(pages, 1):
            for a in value(ref).get("/Annots", []):
                annot = value(a)
                bs = annot.get("/BS")
                bs = "-" if bs is None else ",".join("%s=%s" % (k, v) for k, v in sorted(bs.items()))
                uri = "-"
                if "/A" in annot:
                    action = value(annot["/A"]) if isinstance(annot["/A"], str) else annot["/A"]
                    uri = "%s:%s" % (action["/S"].lstrip("/"),
                                     json.dumps(text(action["/URI"]), ensure_ascii=False))
                    extra = sorted(set(action) - {"/S", "/URI"})
                    if extra:
                        uri += " extra=" + ",".join(extra)
                print("p%d %s rect=%s bs=%s dest=%s uri=%s" % (
                    number, annot["/Subtype"].lstrip("/"), annot["/Rect"], bs,
                    dest(annot.get("/Dest")), uri))
    else:
        sys.exit("unknown mode " + mode)


main()
