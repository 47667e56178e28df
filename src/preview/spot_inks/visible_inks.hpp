#pragma once
// Which spot inks a PDF page visibly paints, and hiding chosen inks on a page, on a QPDF document
// the caller has open (QPDF is only forward-declared here).
//
// A spot ink is a colourant of a Separation, DeviceN or NChannel space other than Cyan, Magenta,
// Yellow, Black, None and All, compared as exact text. Every call makes its own walker; the
// document belongs to the caller and to one thread at a time.
#include <map>
#include <string>
#include <vector>

class QPDF;

namespace tollmark::preview::spot_inks {

using InkCounts = std::map<std::string, long long>;  // ink name -> paints recorded

// The visible inks of each page, in page order. A failure inside one page's walk does not fail the
// call (that page keeps the inks found before it); a failure to read the page tree or the document's
// optional-content configuration is thrown.
std::vector<InkCounts> visible_inks_by_page(QPDF& pdf);

// The visible inks of page `page_index`. A bad index or a failure while walking is counted as
// "page_error" and the inks found so far are answered. When `stats` is given, the walker's counters
// are written into it, replacing entries of the same name.
InkCounts visible_inks_on_page(QPDF& pdf, int page_index, std::map<std::string, long long>* stats = nullptr);

// Rewrites page `page_index` in place so that `inks` paint nothing while every other colour paints
// as before; answers the walker's counters. An empty `inks` or an index outside the document
// changes nothing and answers an empty map. Failures are thrown; the document may then be partly
// rewritten, so callers use a document opened for this call only.
std::map<std::string, long long> hide_inks(QPDF& pdf, int page_index, const std::vector<std::string>& inks);

}  // namespace tollmark::preview::spot_inks
