#!/usr/bin/env python3
"""Writes the hostile packages of the conversion fuzzer's corpus (and the ZIP fuzzer's
bombs): one file per fault that an outside check once found. Run from anywhere; the files
are committed, so this is needed only to change them."""

import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
ZIP_CORPUS = os.path.join(HERE, "..", "zip", "corpus")

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0">'
        '<office:automatic-styles>%s</office:automatic-styles>'
        '<office:body><office:text>')
TAIL = '</office:text></office:body></office:document-content>'


def doc(body, styles=""):
    return (HEAD % styles) + body + TAIL


def package(content, method=zipfile.ZIP_DEFLATED):
    """An OpenDocument package: the mimetype stored, content.xml as asked."""
    path = os.path.join(HERE, "tmp.odt")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        info = zipfile.ZipInfo("content.xml")
        info.compress_type = method
        z.writestr(info, content if isinstance(content, bytes) else content.encode("utf-8"))
    data = bytearray(open(path, "rb").read())
    os.unlink(path)
    return data


def entry(data, name=b"content.xml"):
    """Offsets of the local and central headers of the entry named `name`."""
    local = data.index(b"PK\x03\x04" + data[4:4])  # first local header
    while data[local + 30:local + 30 + len(name)] != name:
        local = data.index(b"PK\x03\x04", local + 4)
    central = data.index(b"PK\x01\x02")
    while data[central + 46:central + 46 + len(name)] != name:
        central = data.index(b"PK\x01\x02", central + 4)
    return local, central


def patch32(data, at, value):
    data[at:at + 4] = struct.pack("<I", value)


def both(data, local_field, value):
    """Sets a field of the shared header part in the local and the central header."""
    local, central = entry(data)
    patch32(data, local + 4 + local_field, value)
    patch32(data, central + 6 + local_field, value)
    return data


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def main():
    letter = doc('<text:p>Dear %%firstname%% %%surname%%,</text:p>')

    # Inflation bombs: a content.xml that inflates to far more than it declares, and
    # one that declares its full size.
    bomb = package("<a/>" * (8 << 20))
    write(CORPUS, "bomb-declared-small.odt", both(bytearray(bomb), 18, 1000))
    write(CORPUS, "bomb-many-tags.odt", bomb)
    write(ZIP_CORPUS, "bomb-declared-small.zip", both(bytearray(bomb), 18, 1000))
    write(ZIP_CORPUS, "bomb-full-size.zip", package(b"\0" * (64 << 20)))
    # Trees that grew without bound: many attributes, many tags, deep nesting.
    write(CORPUS, "many-attributes.odt", package(doc("<text:p" + ' a="1"' * 400000 + ">x</text:p>")))
    write(CORPUS, "many-spaces.odt", package(doc("<text:p" + " " * (4 << 20) + ">x</text:p>")))
    write(CORPUS, "nested-spans.odt",
          package(doc("<text:p>" + "<text:span>" * 20000 + "x" + "</text:span>" * 20000 + "</text:p>")))

    # Failures once reported as success.
    good = package(letter)
    local, central = entry(good)
    crc = bytearray(good)
    patch32(crc, local + 14, 0x12345678)
    patch32(crc, central + 16, 0x12345678)
    write(CORPUS, "crc-mismatch.odt", crc)
    stored = package(letter, zipfile.ZIP_STORED)
    write(CORPUS, "sizes-disagree.odt", both(bytearray(stored), 18, 20))
    for name, data in (("encrypted-stored.odt", stored), ("encrypted-deflated.odt", good)):
        data = bytearray(data)
        local, central = entry(data)
        data[local + 6] |= 1
        data[central + 8] |= 1
        write(CORPUS, name, data)
    cut = bytearray(good)
    local, central = entry(cut)
    start = local + 30 + len(b"content.xml")
    size = struct.unpack("<I", cut[local + 18:local + 22])[0]
    cut[start + size // 2:start + size] = b"\0" * (size - size // 2)  # the rest zeroed
    write(CORPUS, "truncated-deflate.odt", cut)

    # Quadratic placeholder scans and a dropped paragraph.
    write(CORPUS, "unclosed-marker-many-words.odt",
          package(doc("<text:p>%%" + " word" * 1000 + "</text:p>")))
    write(CORPUS, "percent-run.odt", package(doc("<text:p>" + "%" * 6500 + "</text:p>")))
    write(CORPUS, "unclosed-placeholder.odt",
          package(doc("<text:p>Dear %%firstname</text:p><text:p>Next paragraph.</text:p>")))

    # Text silently dropped: stray end tags, cut-off documents.
    write(CORPUS, "stray-end-tag.odt",
          package(doc("<text:p>one</text:p></text:p></text:p><text:p>two</text:p>")))
    write(CORPUS, "unterminated-tag.odt", package(letter[:-20] + "<text:p"))
    write(CORPUS, "unterminated-quote.odt", package(letter[:-60] + '<text:p text:style-name="P1'))
    write(CORPUS, "elements-open.odt", package(letter[:-len(TAIL)]))

    # Legal input once refused, and messages that did not say what was wrong.
    write(CORPUS, "bom-utf8.odt", package(b"\xef\xbb\xbf" + letter.encode()))
    write(CORPUS, "bom-utf16.odt", package(b"\xff\xfe" + letter.encode("utf-16-le")))
    size_style = ('<style:style style:name="P1" style:family="paragraph">'
                  '<style:text-properties fo:font-size="%s"/></style:style>')
    body = '<text:p text:style-name="P1">Sized %%firstname%%</text:p>'
    write(CORPUS, "font-size-percent.odt", package(doc(body, size_style % "120%")))
    write(CORPUS, "font-size-empty.odt", package(doc(body, size_style % "pt")))
    write(CORPUS, "font-size-huge.odt", package(doc(body, size_style % "2000000000pt")))
    write(CORPUS, "illegal-utf8-in-tag.odt", package(doc("<text:p \u00e9>x</text:p>")))
    table_style = ('<style:style style:name="T" style:family="table">'
                   '<style:table-properties style:width="6in"/></style:style>'
                   '<style:style style:name="T.A" style:family="table-column">'
                   '<style:table-column-properties style:column-width="3in"/></style:style>'
                   '<style:style style:name="T.B" style:family="table-column">'
                   '<style:table-column-properties style:column-width="1in"/></style:style>'
                   '<style:style style:name="T.C" style:family="table-column">'
                   '<style:table-column-properties style:column-width="3in"/></style:style>')
    inner = ('<table:table table:name="In" table:style-name="T">'
             '<table:table-column table:style-name="T.B"/><table:table-row>'
             '<table:table-cell><text:p>a</text:p></table:table-cell>'
             '<table:table-cell><text:p>b</text:p></table:table-cell></table:table-row></table:table>')
    outer = ('<table:table table:name="Out" table:style-name="T">'
             '<table:table-column table:style-name="T.A"/><table:table-column table:style-name="T.C"/>'
             '<table:table-row><table:table-cell>' + inner + '</table:table-cell>'
             '<table:table-cell><text:p>c</text:p></table:table-cell></table:table-row></table:table>')
    write(CORPUS, "nested-table.odt", package(doc(outer, table_style)))


if __name__ == "__main__":
    main()
