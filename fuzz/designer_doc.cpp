// The reader of design documents sent by the editor: the frame checks and the walk that refuses
// path-like texts, over any JSON text. A refusal names a field inside the document; an accepted
// document holds no path-like text outside the free-text members.
#include <string>

#include "designer/names.hpp"
#include "designer/documents/tiles.hpp"
#include "designer/documents/validation.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<Json> body;
  try {
    body = util::parse_json(text);
  } catch (const std::exception&) {
  }
  if (auto refusal = designer::check_doc_body(body)) {
    fuzz::require(refusal->field.rfind("doc", 0) == 0, "a refusal names a field of the document");
    fuzz::require(refusal->code == "invalid" || refusal->code == "path_refused", "a refusal has a known code");
  } else {
    fuzz::require(body && !designer::bad_field((*body)["doc"]), "an accepted document has no refused text");
  }
  (void)designer::path_like(text);
  (void)designer::tile_inflates(text);
  if (auto layer = designer::layer_from_folder(text))
    fuzz::require(designer::layer_from_folder(designer::layer_folder_name(*layer)) == layer,
                  "a layer folder name reads back as its layer");
  return 0;
}
