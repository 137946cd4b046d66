// A render or check request taken apart, independent of the HTTP library: where the
// template comes from, the data as the client wrote it, the output options and the
// shape of the answer. Pure, so that it can be tested and fuzzed without a server.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/service.h"

namespace quillet {

/// A part of a multipart form.
struct TFormPart {
  std::string Name;
  std::string FileName;
  std::string Content;
};

/// What the HTTP layer hands over.
struct TRequestInput {
  std::string ContentType;
  std::string Body;
  std::multimap<std::string, std::string> Query;
  bool Multipart = false;
  std::vector<TFormPart> Parts;
};

/// A request that cannot be served as given: the status (400 for its form, 403 for a
/// path that leaves the templates, 415 for a body that is neither form nor JSON) and a
/// message.
class ERequestError : public Exception {
 public:
  ERequestError(int status, const std::string& message)
      : Exception(message, ContextOf("request")), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

struct TRenderRequest {
  std::string TemplateName;         ///< of the templates directory; empty when posted
  std::string TemplateBytes;        ///< the posted package
  std::optional<std::string> Data;  ///< the JSON text of the record or records
  TOptionList Options;
  bool Combine = false;
  std::string Pattern;  ///< names of the letters in the ZIP
};

/// Takes a request apart; raises ERequestError. Passwords are taken from the body only.
TRenderRequest DecodeRequest(const TRequestInput& in);

/// A template name of the templates directory that cannot leave it: relative, without
/// "..", "." or empty parts, NUL or backslash. Raises ERequestError (403) otherwise.
void CheckTemplateName(const std::string& name);

/// The text of the value of `key` in the top-level JSON object `text`, byte for byte as
/// written (so that numbers keep their spelling), or none when the key is absent. Raises
/// ERequestError for text that is no JSON object.
std::optional<std::string> RawMember(const std::string& text, const std::string& key);
/// The same for text known to be a JSON object, which is not parsed again.
std::optional<std::string> RawMemberOfObject(const std::string& text, const std::string& key);

}  // namespace quillet
