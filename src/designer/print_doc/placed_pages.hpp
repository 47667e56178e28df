#pragma once
// A page of a placed PDF file as a form XObject of the print PDF, with the matrix that maps the
// page, upright as a viewer shows it, onto the unit square (its visible top along y = 1).
#include <string>
#include <utility>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "designer/print_doc/geometry.hpp"

namespace tollmark::designer {

// `src` is the placed file (its inherited page attributes are pushed down to the pages first);
// `page_no` counts from 1; `where` is the layer's field path. Throws DesignerPrintError at
// where + ".page" for a missing page or a turn that is not a multiple of 90 degrees, and for a
// page box that is not four numbers or has no area, before anything is copied into `pdf`.
std::pair<QPDFObjectHandle, Matrix> designer_pdf_form(QPDF& pdf, QPDF& src, long long page_no, const std::string& where);

}  // namespace tollmark::designer
