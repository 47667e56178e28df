#pragma once
// Page-level helpers for editing PDFs with the object library: inherited attributes pushed down,
// a page's own copy of its resources, its box and content list, and saving over a file safely.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "prep/spot_layers.hpp"

namespace tollmark::prep {

// Every page gets its own /MediaBox, /CropBox, /Resources and /Rotate from the page tree.
void push_down_page_attributes(QPDF& pdf);

// Replaces the page's /Resources by a copy of its own (and of its sub-dictionaries that plates write
// into), so that pages that shared one dictionary no longer do. Makes an empty one when missing.
QPDFObjectHandle own_page_resources(QPDFObjectHandle page);

// The page's own /MediaBox as x0, y0, width, height ([0 0 612 792] when it has none). Throws for a
// box that is not four numbers.
PageBox page_media_box(QPDFObjectHandle page);

// The page's content streams in order (none, the array's items, or the one stream).
std::vector<QPDFObjectHandle> page_content_list(QPDFObjectHandle page);

// The file as PDF bytes in which every page has its own media box and no /CropBox or /Rotate, so
// that a render of page i covers exactly the box a plate of page i is stretched over, unrotated.
std::string coverage_pdf_bytes(platform::FileSystem& files, const std::filesystem::path& path);

// Writes the document to a temporary file beside `path` through the checked writer, syncs it and
// checks its length, then renames it over `path`. Throws platform::WriteFailed (nothing took the
// name) when it could not be written whole, or QPDF's error.
void save_pdf_over(platform::FileSystem& files, QPDF& pdf, const std::filesystem::path& path);

}  // namespace tollmark::prep
