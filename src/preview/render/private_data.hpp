#pragma once
// Private data of the program that made a PDF (Illustrator's /PieceInfo) and embedded page
// thumbnails: previews and proxies drop them, since they only add bytes and can leak content.
#include <array>

class QPDF;

namespace tollmark::preview {

inline constexpr std::array<const char*, 2> PRIVATE_PAGE_KEYS = {"/PieceInfo", "/Thumb"};

// Deletes PRIVATE_PAGE_KEYS from every page dictionary and /PieceInfo from the catalog, in place.
// Failures of the PDF library reach the caller.
void drop_private_data(QPDF& pdf);

}  // namespace tollmark::preview
