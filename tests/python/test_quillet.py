"""The Python module: its functions, its Template and its errors."""

import json
import os
import subprocess
import threading

import pytest

import quillet

FIXTURES = os.environ["QUILLET_FIXTURES"]
LETTER = os.path.join(FIXTURES, "office-letter.odt")


def pdf_text(pdf, tmp_path, name="out.pdf"):
    """The text of a PDF that passes qpdf --check."""
    path = tmp_path / name
    path.write_bytes(pdf)
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    return subprocess.run(["pdftotext", str(path), "-"], check=True, capture_output=True,
                          text=True).stdout


def pages(pdf, tmp_path):
    path = tmp_path / "pages.pdf"
    path.write_bytes(pdf)
    return int(subprocess.run(["qpdf", "--show-npages", str(path)], check=True,
                              capture_output=True, text=True).stdout)


@pytest.mark.parametrize("source", ["path", "bytes", "template"])
def test_render_takes_a_path_bytes_or_a_template(source, tmp_path):
    template = {"path": LETTER, "bytes": open(LETTER, "rb").read(),
                "template": quillet.Template(LETTER)}[source]
    pdf = quillet.render(template, {"firstname": "Ann", "surname": "Lee"})
    text = pdf_text(pdf, tmp_path)
    assert "Ann" in text and "Lee" in text


def test_render_report_and_options(tmp_path):
    tmpl = quillet.Template(LETTER)
    assert tmpl.file_name == LETTER
    pdf, missing, pictures, count = tmpl.render_report({"firstname": "Ann"}, pdf_version="1.6",
                                                       date="2024-05-01")
    assert pdf.startswith(b"%PDF-1.6")
    assert "street" in missing and "firstname" not in missing
    assert pictures == [] and count == 1
    # With a date the output is reproducible.
    again = tmpl.render({"firstname": "Ann"}, pdf_version="1.6", date="2024-05-01")
    assert again == pdf
    encrypted = tmpl.render({}, encrypt=True, owner_password="o", user_password="u")
    path = tmp_path / "enc.pdf"
    path.write_bytes(encrypted)
    assert subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode != 0
    subprocess.run(["qpdf", "--check", "--password=u", str(path)], check=True,
                   capture_output=True)


def test_merge_writes_files_returns_letters_or_combines(tmp_path):
    records = [{"firstname": "Bo"}, {"firstname": "Cy"}, {"firstname": "Di"}]
    written = quillet.merge(LETTER, records, pattern=str(tmp_path / "{firstname}.pdf"), jobs=2)
    assert written == [str(tmp_path / (r["firstname"] + ".pdf")) for r in records]
    for record, name in zip(records, written):
        assert record["firstname"] in pdf_text(open(name, "rb").read(), tmp_path)

    letters = quillet.merge(LETTER, json.dumps(records))
    assert [name for name, _ in letters] == ["letter-1.pdf", "letter-2.pdf", "letter-3.pdf"]
    assert "Cy" in pdf_text(letters[1][1], tmp_path)

    combined = quillet.merge(LETTER, records, combine=True)
    assert pages(combined, tmp_path) == 3
    text = pdf_text(combined, tmp_path)
    assert all(r["firstname"] in text for r in records)


def test_check_lists_keys_and_what_each_record_lacks():
    report = quillet.check(LETTER)
    assert "firstname" in report["keys"] and report["records"] == []
    full = {key: "x" for key in report["keys"]}
    report = quillet.check(LETTER, [full, {"firstname": "A"}])
    assert [r["record"] for r in report["records"]] == [2]
    assert "firstname" not in report["records"][0]["lacks"]
    assert "street" in report["records"][0]["lacks"]


def test_errors_are_classes_with_their_context(tmp_path):
    damaged = open(LETTER, "rb").read()
    with pytest.raises(quillet.TemplateError) as error:
        quillet.Template.from_bytes(damaged[: len(damaged) // 2], "mine.odt")
    assert isinstance(error.value, quillet.Error)
    assert error.value.file == "mine.odt" and error.value.kind

    with pytest.raises(quillet.Error) as error:
        quillet.Template(str(tmp_path / "none.odt"))
    assert error.value.kind is not None or error.value.file is not None or str(error.value)

    with pytest.raises(quillet.DataError) as error:
        quillet.render(LETTER, "[1, 2")
    assert error.value.kind == "data"

    with pytest.raises(quillet.OptionsError) as error:
        quillet.render(LETTER, {}, output="/tmp/x.pdf")
    assert isinstance(error.value, ValueError) and "output" in str(error.value)
    with pytest.raises(quillet.OptionsError):
        quillet.render(LETTER, {}, pdf_version="9")

    with pytest.raises(quillet.DataError) as error:
        quillet.merge(LETTER, [{"firstname": "A"}, {}], strict=True)
    assert error.value.record == 1


def test_the_lock_is_released_while_letters_are_made():
    tmpl = quillet.Template(LETTER)
    records = [{"firstname": str(i)} for i in range(3000)]
    done = threading.Event()
    result = {}

    def work():
        result["pdf"] = tmpl.merge(records, combine=True)
        done.set()

    counted = 0
    thread = threading.Thread(target=work)
    thread.start()
    while not done.is_set():
        counted += 1
    thread.join()
    # The Python thread ran on while the letters were made.
    assert counted > 1000
    assert result["pdf"].startswith(b"%PDF")
