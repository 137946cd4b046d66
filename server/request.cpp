/*
 * Turns what the HTTP layer collected into a TRenderRequest, or raises ERequestError with the
 * status to answer. DecodeRequest takes the query first and then the form or JSON body; the
 * settings of both go through Take, which sorts them into Combine, Pattern or Options and refuses
 * unknown names. The data member is cut out of the body's text by a small scanner instead of being
 * written back from the parsed value. The scanner checks nothing itself and relies on the text
 * having parsed as a JSON object before.
 */
#include "server/request.h"

#include <nlohmann/json.hpp>

#include <cstddef>

#include "platform/base/codepage.h"

namespace quillet {

namespace {

using nlohmann::json;

// An empty value counts as true, so that a bare name such as `?combine` switches the setting on.
// Case does not matter.
bool Truth(const std::string& name, const std::string& value) {
  const std::string v = LowerCaseAscii(value);
  if (v.empty() || v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  throw ERequestError(400, name + ": '" + value + "' is not true or false");
}

// Takes `name` = `value` from the query (`secretsAllowed` false) or the body.
void Take(TRenderRequest& r, const std::string& name, const std::string& value,
          bool secretsAllowed) {
  if (name == "combine") {
    r.Combine = Truth(name, value);
  } else if (name == "pattern") {
    r.Pattern = value;
  } else if (TRenderOptions::Known(name)) {
    if (TRenderOptions::Secret(name) && !secretsAllowed)
      throw ERequestError(400, name + ": passwords are taken from the request body only");
    // Repeated options are all kept, in the order they came; Combine and Pattern above keep only
    // the last value.
    r.Options.emplace_back(name, value);
  } else {
    throw ERequestError(400, "unknown option '" + name + "'");
  }
}

// Brings a JSON value to the text form that a query or form would carry: true becomes "true" and
// 300 becomes "300". Null, arrays and objects are refused.
std::string OptionText(const std::string& name, const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  throw ERequestError(400, name + ": expected a string, a number or true or false");
}

size_t SkipSpace(const std::string& t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The end of the string token starting at the quote at i.
size_t SkipString(const std::string& t, size_t i) {
  // A backslash skips the character after it, so in "a\"b" the inner quote does not end the token.
  // The result is the position after the closing quote, or the text's size if there is none.
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return t.size();
}

// The end of the value starting at i (the text is valid JSON).
size_t SkipValue(const std::string& t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return SkipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // One depth serves braces and brackets alike, which is enough because valid JSON nests them
    // properly.
    int depth = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        // Brackets inside strings must not count. One is taken off because the loop's own step
        // adds it again.
        i = SkipString(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

json ParseJson(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // Not only syntax: a number beyond a double's range is refused as well.
    throw ERequestError(400, std::string("the request is no JSON: ") + e.what());
  }
}

// Members may come in any order, so the check for a template name waits until all have been seen.
void DecodeJson(const TRequestInput& in, TRenderRequest& r) {
  const json body = ParseJson(in.Body);
  if (!body.is_object()) throw ERequestError(400, "the request is no JSON object");
  for (const auto& [key, value] : body.items()) {
    if (key == "template") {
      if (!value.is_string()) throw ERequestError(400, "template: expected a file name");
      r.TemplateName = value.get<std::string>();
    } else if (key == "data") {
      // Taken below as written.
    } else if (key == "options") {
      if (!value.is_object()) throw ERequestError(400, "options: expected an object");
      for (const auto& [name, v] : value.items()) Take(r, name, OptionText(name, v), true);
    } else if (key == "combine" || key == "pattern") {
      Take(r, key, OptionText(key, value), true);
    } else {
      throw ERequestError(400, "unknown member '" + key + "'");
    }
  }
  if (r.TemplateName.empty()) throw ERequestError(400, "template: a template name is needed");
  CheckTemplateName(r.TemplateName);
  // The body parsed as a JSON object above.
  r.Data = RawMemberOfObject(in.Body, "data");
}

void DecodeForm(const TRequestInput& in, TRenderRequest& r) {
  bool haveTemplate = false;
  for (const TFormPart& part : in.Parts) {
    if (part.Name == "template") {
      r.TemplateBytes = part.Content;
      // A flag and not a test of the bytes, so that an empty template part is told apart from a
      // missing one. TemplateName stays empty, which is how TJob::Run knows a posted template.
      haveTemplate = true;
    } else if (part.Name == "data") {
      r.Data = part.Content;
    } else {
      Take(r, part.Name, part.Content, true);
    }
  }
  if (!haveTemplate) throw ERequestError(400, "template: the form has no template part");
}

}  // namespace

void CheckTemplateName(const std::string& name) {
  auto refuse = [&] {
    throw ERequestError(403, "template '" + name + "' is not a file of the templates directory");
  };
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos ||
      name.find('\\') != std::string::npos)
    refuse();
  size_t start = 0;
  // `<=` lets a trailing slash be seen: for "a/b/" the last round starts at 4, the size, finds an
  // empty part and refuses. For "a/b" start ends at 4, past the size of 3.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") refuse();
    start = slash + 1;
  }
}

std::optional<std::string> RawMember(const std::string& text, const std::string& key) {
  if (!ParseJson(text).is_object()) throw ERequestError(400, "the request is no JSON object");
  return RawMemberOfObject(text, key);
}

// Walks the top-level members only. For {"a":1,"data":[1.50]} and the key data it steps over 1 and
// returns [1.50] with its zero.
std::optional<std::string> RawMemberOfObject(const std::string& text, const std::string& key) {
  std::optional<std::string> found;
  size_t i = SkipSpace(text, 0) + 1;  // past '{'
  while (true) {
    i = SkipSpace(text, i);
    if (i >= text.size() || text[i] != '"') break;
    const size_t keyEnd = SkipString(text, i);
    // The key is parsed, not compared as written, so that one spelled with escapes still matches.
    const std::string name = json::parse(text.substr(i, keyEnd - i)).get<std::string>();
    i = SkipSpace(text, keyEnd) + 1;  // past ':'
    i = SkipSpace(text, i);
    const size_t end = SkipValue(text, i);
    // The last one counts, as for the parser.
    if (name == key) found = text.substr(i, end - i);
    i = SkipSpace(text, end);
    if (i < text.size() && text[i] == ',') ++i;
  }
  return found;
}

// The query goes first, so a combine or pattern in the body replaces one given there, and options
// of the body follow those of the query.
TRenderRequest DecodeRequest(const TRequestInput& in) {
  TRenderRequest r;
  for (const auto& [name, value] : in.Query) Take(r, name, value, false);
  // Parameters are cut off: "Application/JSON; charset=utf-8" becomes "application/json".
  const std::string type = LowerCaseAscii(in.ContentType.substr(0, in.ContentType.find(';')));
  if (in.Multipart)
    DecodeForm(in, r);
  else if (type == "application/json")
    DecodeJson(in, r);
  else
    throw ERequestError(415, "expected a multipart form or application/json");
  return r;
}

}  // namespace quillet
