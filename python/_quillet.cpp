// The native part of the Python module: templates parsed once, letters made with the GIL
// released, errors raised as quillet.Error and its subclasses with their context.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/outputfile.h"
#include "service/records.h"
#include "service/service.h"

namespace py = pybind11;

namespace quillet {
namespace {

using TTemplatePtr = TServiceTemplatePtr;

// Raises the Python class of quillet/__init__.py that matches the error's kind.
void Raise(const std::string& cls, const std::string& message, const TErrorContext& c) {
  // The class is looked up by name, so `cls` must be an attribute of the Python package. Calling
  // into Python needs the GIL; the translator has it, because the release scopes of Load, Render
  // and the others have unwound by then.
  py::object type = py::module_::import("quillet").attr(cls.c_str());
  auto orNone = [](int64_t v) -> py::object {
    // A negative number stands for a value that is not known and becomes None; 0 is a real value
    // and stays 0.
    return v < 0 ? py::none() : py::object(py::int_(v));
  };
  auto textOrNone = [](const std::string& v) -> py::object {
    return v.empty() ? py::none() : py::object(py::str(v));
  };
  py::object error =
      type(message, py::arg("kind") = textOrNone(c.Kind), py::arg("file") = textOrNone(c.File),
           py::arg("entry") = textOrNone(c.Entry), py::arg("line") = orNone(c.Line),
           py::arg("column") = orNone(c.Column), py::arg("offset") = orNone(c.Offset),
           py::arg("record") = orNone(c.Record), py::arg("errno") = c.Errno);
  PyErr_SetObject(type.ptr(), error.ptr());
}

// Handlers are tried from the top, so EOptionsError has to stand before Exception, and
// std::exception last. EDataError gets a context made here, with only the kind set.
void Translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const EOptionsError& e) {
    Raise("OptionsError", e.what(), e.Context());
  } catch (const Exception& e) {
    const std::string& kind = e.Context().Kind;
    Raise(kind == "data" ? "DataError"
          : kind == "io" ? "IOError"
                         : "TemplateError",
          e.what(), e.Context());
  } catch (const EDataError& e) {
    TErrorContext c;
    c.Kind = "data";
    Raise("DataError", e.what(), c);
  } catch (const std::bad_alloc&) {
    // Passed on so that pybind11's own translator, which is tried next, turns it into MemoryError.
    throw;
  } catch (const std::exception& e) {
    Raise("Error", e.what(), TErrorContext{});
  }
}

TRecordSet Records(const std::string& json) { return ReadJsonRecords(json, "data"); }

TTemplatePtr Load(const std::string& path) {
  py::gil_scoped_release unlocked;
  return LoadTemplateFile(path);
}

TTemplatePtr LoadBytes(const py::bytes& bytes, const std::string& name) {
  // The bytes belong to a Python object, so they are copied while the GIL is still held; the
  // parser then works on the copy without it.
  std::string copy = bytes;
  py::gil_scoped_release unlocked;
  return LoadTemplateBytes(std::move(copy), name);
}

// Options, JSON and letter are handled without the GIL, so no Python object may be touched inside
// the block; the result tuple is built after it. An exception thrown inside takes the GIL back on
// its way out.
py::tuple Render(const TTemplatePtr& tmpl, const std::string& json, const TOptionList& options) {
  TRendered letter;
  {
    py::gil_scoped_release unlocked;
    const TRenderOptions o(options);
    TRecordSet records = Records(json);
    if (records.Size() > 1)
      throw EOptionsError(
          "render makes one letter; use merge for " + std::to_string(records.Size()) + " records",
          ContextOf("options"));
    // No record at all still gives a letter, made from an empty record with the number -1; a
    // single record gets number 1.
    letter = RenderLetter(*tmpl, records.Empty() ? TRecord{} : records.Record(0), o,
                          records.Empty() ? -1 : 1);
  }
  return py::make_tuple(py::bytes(letter.Pdf), letter.Missing, letter.Pictures, letter.Pages);
}

// With `combine` the result is (pdf, missing), and `pattern` is the path of the file if one is
// written. Otherwise it is a list of (name, pdf, missing), one for each letter.
py::object Merge(const TTemplatePtr& tmpl, const std::string& json, const TOptionList& options,
                 const std::string& pattern, bool combine, int32_t jobs, bool write) {
  TMerged merged;
  {
    py::gil_scoped_release unlocked;
    const TRenderOptions o(options);
    const TRecordSet records = Records(json);
    merged = RenderMany(*tmpl, records, o, combine, pattern, jobs);
    if (write) {
      // Each file appears whole or not at all, as with the command line.
      if (combine) {
        TOutputFile file(pattern);
        file.Write(merged.Combination.data(), merged.Combination.size());
        file.Commit();
      } else {
        // Files are committed one by one, so an error at the third letter comes when the first two
        // are already in place.
        for (size_t i = 0; i < merged.Letters.size(); ++i) {
          TOutputFile file(merged.Names[i]);
          file.Write(merged.Letters[i].data(), merged.Letters[i].size());
          file.Commit();
        }
      }
    }
  }
  if (combine) return py::make_tuple(py::bytes(merged.Combination), merged.Missing);
  py::list letters;
  // Names, Letters and Missing share one index. Letters already written to disk are not copied
  // into Python as well; None takes their place.
  for (size_t i = 0; i < merged.Letters.size(); ++i)
    letters.append(py::make_tuple(
        merged.Names[i], write ? py::object(py::none()) : py::object(py::bytes(merged.Letters[i])),
        merged.Missing[i]));
  return letters;
}

py::dict Check(const TTemplatePtr& tmpl, const py::object& json, const TOptionList& options) {
  TChecked checked;
  const bool haveData = !json.is_none();
  // The cast reads a Python object and so comes before the GIL is released. None means no data,
  // which CheckTemplate is told by a null pointer, not by an empty set of records.
  const std::string text = haveData ? json.cast<std::string>() : std::string();
  {
    py::gil_scoped_release unlocked;
    const TRenderOptions o(options);
    TRecordSet records;
    if (haveData) records = Records(text);
    checked = CheckTemplate(*tmpl, haveData ? &records : nullptr, o);
  }
  py::list lacking;
  for (const auto& [number, keys] : checked.Lacking) {
    py::dict entry;
    entry["record"] = number;
    entry["lacks"] = keys;
    lacking.append(entry);
  }
  py::dict out;
  out["keys"] = checked.Keys;
  out["records"] = lacking;
  return out;
}

}  // namespace
}  // namespace quillet

PYBIND11_MODULE(_quillet, m) {
  using namespace quillet;
  m.doc() = "The native part of quillet; use the quillet package.";
  py::register_exception_translator(Translate);
  // The holder points to a non-const type, so the loaders below cast the const away. Python still
  // gets only a read-only property of the template.
  py::class_<TServiceTemplate, std::shared_ptr<TServiceTemplate>>(m, "NativeTemplate")
      .def_property_readonly("file_name",
                             [](const TServiceTemplate& t) { return t.Template().FileName(); });
  m.def(
      "load",
      [](const std::string& path) { return std::const_pointer_cast<TServiceTemplate>(Load(path)); },
      "Parses the template file at `path`.");
  m.def(
      "load_bytes",
      [](const py::bytes& bytes, const std::string& name) {
        return std::const_pointer_cast<TServiceTemplate>(LoadBytes(bytes, name));
      },
      "Parses a template package held in memory.");
  // These three declare no argument names or defaults, so the Python side must pass every argument
  // by position.
  m.def("render", &Render, "One letter: (pdf, missing, pictures, pages).");
  m.def("merge", &Merge, "Many letters.");
  m.def("check", &Check, "The keys of the template and what each record lacks.");
  m.def("sha256", [](const py::bytes& b) { return Sha256Hex(b); });
}
