#!/usr/bin/python3
"""The styled layout against the office suite's own PDFs of a few real templates.

    office_templates.py QUILLET FIXTURE_DIR

Converts each NAME.odt of the table below, checks the PDF with qpdf and compares its
words with NAME.office.pdf: word recall, placement (same page, x and baseline within
2 pt) and font agreement must reach the floors, which are the shares measured when the
layout last improved, less a margin. For the templates of PICTURES every picture of the
office suite's PDF must have one of ours on the same page within 2 pt.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "styled"))
import wordcompare  # noqa: E402

import fitz  # noqa: E402

# The office suite's PDFs were made on this date, which their date fields show.
MADE = "2027-01-04T09:40:00Z"

# name: (recall, placed, font) floors
FLOORS = {
    "A02_officorr_Modern_business_letter_serif": (0.95, 0.92, 0.95),
    "A03_officorr_Modern_business_letter_sans_serif": (0.95, 0.92, 0.95),
    "A04_fax_bus-classic-pri_f": (0.95, 0.85, 0.95),
    "A12_agenda_7red": (0.95, 0.95, 0.95),
    "A48_report_cnt-03": (0.95, 0.95, 0.95),
    "A75_personal_Resume1page": (0.95, 0.65, 0.80),  # the bullets' face is not pinned
    "A76_personal_CV": (0.95, 0.92, 0.95),
    "A20_agenda_2elegant": (0.95, 0.92, 0.95),
    "A74_offimisc_Businesscard-with-logo": (0.95, 0.95, 0.95),
}
PICTURES = {"A20_agenda_2elegant"}


def misplaced_pictures(ours, reference):
    """The office suite's pictures with none of ours on their page within 2 pt."""
    ours_doc, ref_doc = fitz.open(ours), fitz.open(reference)
    missing = []
    for number, page in enumerate(ref_doc):
        mine = ours_doc[number].get_image_info() if number < len(ours_doc) else []
        for picture in page.get_image_info():
            box = picture["bbox"]
            if not any(all(abs(m["bbox"][i] - box[i]) <= 2 for i in range(4)) for m in mine):
                missing.append((number + 1, [round(v, 1) for v in box]))
    return missing


def main():
    quillet, fixtures = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        for name, (recall, placed, font) in sorted(FLOORS.items()):
            pdf = os.path.join(out, name + ".pdf")
            run = subprocess.run([quillet, os.path.join(fixtures, name + ".odt"), "-o", pdf, "--quiet",
                                  "--date", MADE],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{name}: exit {run.returncode}: {run.stderr.strip()}")
                continue
            check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
            if check.returncode != 0:
                failures.append(f"{name}: qpdf --check: {check.stdout.strip()}")
            r = wordcompare.compare(pdf, os.path.join(fixtures, name + ".office.pdf"))
            line = (f"{name}: recall={r['recall']:.3f} placed={r['placed']:.3f} font={r['font']:.3f} "
                    f"pages={r['pages']}/{r['ref_pages']}")
            print(line)
            if r["recall"] < recall or r["placed"] < placed or r["font"] < font:
                failures.append(f"{line} below the floors {recall}, {placed}, {font}")
            if name in PICTURES:
                for page, box in misplaced_pictures(pdf, os.path.join(fixtures, name + ".office.pdf")):
                    failures.append(f"{name}: no picture of ours at {box} on page {page}")
    for f in failures:
        print("FAILED " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
