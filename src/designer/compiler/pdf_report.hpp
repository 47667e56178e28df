#pragma once
// What a compiled print PDF holds, read back from its bytes: page size in inches, the spot
// colourants with the optional-content group each is painted in, whether every spot painting
// overprints, the groups the document declares, and its number of images.
#include <string>

#include "util/json.hpp"

namespace tollmark::designer {

// {page_in, spots, ocgs, spots_overprint, images} in that order. Throws (the PDF library's error,
// or std::runtime_error) for bytes that are no readable PDF, a document without pages, and a
// missing entry the report needs (page box and resources, a named group or form, a group's name,
// an overprint mode that is no number).
Json designer_pdf_report(const std::string& pdf_bytes);

}  // namespace tollmark::designer
