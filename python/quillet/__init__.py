"""quillet: letters from OpenDocument templates, made as PDF in process.

>>> import quillet
>>> pdf = quillet.render("offer.odt", {"name": "Ann"})
>>> tmpl = quillet.Template("offer.odt")       # parsed once, for many letters
>>> letters = tmpl.merge([{"name": "Ann"}, {"name": "Bo"}], pattern="out/{name}.pdf")

Output options are keyword arguments named as the command line's options, with "_" for
"-": layout="styled", pdfa=True, pdf_version="1.7", embed_fonts="subset", locale="de-DE",
date="2024-05-01", font="Arial", font_size=11, paper="a4", strict=True; encryption with
encrypt=True, owner_password=..., user_password=..., permissions=..., key_length=....

Letters are made with the interpreter's lock released, so threads render in parallel.
"""

import json as _json
import os as _os

__all__ = [
    "Error", "TemplateError", "DataError", "OptionsError", "IOError", "Template", "render",
    "merge", "check",
]


class Error(Exception):
    """An error of quillet, with what is known of where it arose.

    Attributes (None when unknown): kind ("template", "data", "options", "zip", "io", ...),
    file, entry (the package entry, such as "content.xml"), line and column (from 1),
    offset (a byte offset from 0), record (the data record, from 1), errno (0 when none).
    """

    def __init__(self, message, kind=None, file=None, entry=None, line=None, column=None,
                 offset=None, record=None, errno=0):
        super().__init__(message)
        self.message = message
        self.kind = kind
        self.file = file
        self.entry = entry
        self.line = line
        self.column = column
        self.offset = offset
        self.record = record
        self.errno = errno


class TemplateError(Error):
    """A template that cannot be read or laid out."""


class DataError(Error):
    """Data that cannot be read as records, or values missing with strict=True."""


class OptionsError(Error, ValueError):
    """An output option that is unknown, has a bad value, or does not go with another."""


class IOError(Error, OSError):  # noqa: A001 - the name says what it is within quillet
    """A file that cannot be read or written."""


from . import _quillet  # noqa: E402  (the classes above are what it raises)


def _options(options):
    out = []
    for name, value in options.items():
        if value is None:
            continue
        if isinstance(value, bool):
            value = "true" if value else "false"
        out.append((name, str(value)))
    return out


def _data(data):
    if data is None:
        return None
    if isinstance(data, (str, bytes)):
        return data.decode("utf-8") if isinstance(data, bytes) else data
    return _json.dumps(data, ensure_ascii=False)


class Template:
    """A template parsed once, for any number of letters on any number of threads.

    Template(path) reads an .odt package; Template.from_bytes(data) takes one held in
    memory. Raises TemplateError (or IOError) when it cannot be read.
    """

    def __init__(self, path=None, *, _native=None):
        if _native is None:
            _native = _quillet.load(_os.fspath(path))
        self._native = _native

    @classmethod
    def from_bytes(cls, data, name="template"):
        """A template from the bytes of an .odt package; `name` stands for it in errors."""
        return cls(_native=_quillet.load_bytes(bytes(data), name))

    @property
    def file_name(self):
        """The file the template came from, or the name given with its bytes."""
        return self._native.file_name

    def render(self, data=None, **options):
        """One letter for `data` (a dict of key to value, or its JSON text): PDF bytes."""
        return self.render_report(data, **options)[0]

    def render_report(self, data=None, **options):
        """One letter and its report: (pdf bytes, missing keys, pictures not drawn, pages)."""
        return _quillet.render(self._native, _data(data) or "{}", _options(options))

    def merge(self, records, pattern=None, combine=False, jobs=None, **options):
        """Many letters, one per record of `records` (a list of dicts, or its JSON text).

        With `pattern` (an output name with {n} for the record's number and {KEY} for a
        value, as on the command line) the letters are written to those files, each
        complete or not at all, and their names are returned. Without it, a list of
        (name, pdf bytes) pairs. With combine=True one PDF holds them all: its bytes are
        returned, or it is written to `pattern` and its name returned. `jobs` letters are
        made at once (default: one per processor).
        """
        jobs = jobs or (_os.cpu_count() or 1)
        write = pattern is not None
        result = _quillet.merge(self._native, _data(records), _options(options),
                                pattern or "", bool(combine), int(jobs), write)
        if combine:
            return pattern if write else result[0]
        if write:
            return [name for name, _, _ in result]
        return [(name, pdf) for name, pdf, _ in result]

    def check(self, data=None, **options):
        """The template's keys and what each record lacks.

        Returns {"keys": [...], "records": [{"record": n, "lacks": [...]}, ...]}, the
        records being those (numbered from 1) that lack any value.
        """
        return _quillet.check(self._native, _data(data), _options(options))


def _template(template):
    if isinstance(template, Template):
        return template
    if isinstance(template, (bytes, bytearray, memoryview)):
        return Template.from_bytes(template)
    return Template(template)


def render(template, data=None, **options):
    """One letter of `template` (a path, the bytes of a package, or a Template) for
    `data` (a dict, or its JSON text): the PDF's bytes."""
    return _template(template).render(data, **options)


def merge(template, records, pattern=None, combine=False, jobs=None, **options):
    """Many letters of `template`, one per record; see Template.merge."""
    return _template(template).merge(records, pattern, combine, jobs, **options)


def check(template, data=None, **options):
    """The keys of `template` and what each record of `data` lacks; see Template.check."""
    return _template(template).check(data, **options)
