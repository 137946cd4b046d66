// Feeds arbitrary bytes to the decoding of a render request: the first byte picks a JSON
// body, a multipart form (parts split at "\n--\n", each "name=content") or a query (lines
// of "name=value") beside a JSON body; the rest is the request. Decoding either gives a
// request or raises its own error; the output options and the records it names do the
// same; the data taken byte for byte from the JSON body is the body's own "data" member.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/request.h"
#include "service/records.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, std::string_view at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(at, start)) != std::string_view::npos; start = end + at.size())
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::pair<std::string, std::string> NameValue(std::string_view part) {
  const size_t eq = part.find('=');
  if (eq == std::string_view::npos) return {std::string(part), {}};
  return {std::string(part.substr(0, eq)), std::string(part.substr(eq + 1))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TRequestInput in;
  switch (data[0] % 3) {
    case 0:
      in.ContentType = "application/json";
      in.Body = std::string(text);
      break;
    case 1:
      in.ContentType = "multipart/form-data; boundary=x";
      in.Multipart = true;
      for (std::string_view part : Split(text, "\n--\n")) {
        auto [name, content] = NameValue(part);
        in.Parts.push_back({name, "", content});
      }
      break;
    default: {
      const size_t split = text.find("\n\n");
      in.ContentType = "application/json";
      in.Body = std::string(split == std::string_view::npos ? std::string_view()
                                                            : text.substr(split + 2));
      for (std::string_view line : Split(text.substr(0, split), "\n"))
        in.Query.insert(NameValue(line));
    }
  }
  TRenderRequest request;
  try {
    request = DecodeRequest(in);
  } catch (const ERequestError&) {
    return 0;
  }
  if (!in.Multipart && request.Data) {
    const nlohmann::json body = nlohmann::json::parse(in.Body);
    if (nlohmann::json::parse(*request.Data) != body["data"]) std::abort();
  }
  try {
    const TRenderOptions options(request.Options);
  } catch (const EOptionsError&) {
  }
  if (request.Data) {
    try {
      ReadJsonRecords(*request.Data, "data");
    } catch (const EDataError&) {
    }
  }
  return 0;
}
