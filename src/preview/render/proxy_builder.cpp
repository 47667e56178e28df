/*
 * Makes a one-page copy of a PDF in which images much larger than a preview needs are resampled,
 * so that later renders have less to decode. needs_proxy and build_page_proxy share
 * proxy_page_cap, which gives the longest useful image side, and walk_images, which finds images
 * through nested forms and tiling patterns. The build collects the images first and changes them
 * after the walk. shrink decodes, averages and repacks one image, then brings its soft mask to the
 * same size; an image it cannot handle is left alone and counted under a reason.
 */
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include "preview/render/proxy_builder.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "pdf/qpdf_io.hpp"
#include "preview/render/private_data.hpp"

namespace tollmark::preview {

namespace {

// An image together with the resource dictionary it was found in, because a colour space given by
// name, such as /CS0, can only be looked up there.
struct Occurrence {
  QPDFObjectHandle image;
  QPDFObjectHandle resources;
};

using Seen = std::set<QPDFObjGen>;

// Identity for the visited set: indirect objects by number; direct ones are never shared.
bool visit(Seen& seen, QPDFObjectHandle& x) {
  if (!x.isIndirect()) return true;
  return seen.insert(x.getObjGen()).second;
}

long long int_or_zero(QPDFObjectHandle x) { return x.isInteger() ? x.getIntValue() : 0; }

// Depth-first walk; `yield` answers false to stop.
bool walk_images(QPDFObjectHandle res, int depth, Seen& seen, const std::function<bool(const Occurrence&)>& yield) {
  // True means carry on, so this skips one branch without ending the walk. The depth limit stops
  // long chains of different forms, which the visited set would let through.
  if (depth > PROXY_MAX_DEPTH || !res.isDictionary()) return true;
  auto xobjects = res.getKey("/XObject");
  if (xobjects.isDictionary()) {
    for (auto& [name, x] : xobjects.ditems()) {
      QPDFObjectHandle obj = x;
      // An object reached twice is handled once. That keeps an image from being resampled again
      // and ends the walk of a form that contains itself.
      if (!visit(seen, obj)) continue;
      if (!obj.isStream()) continue;
      auto subtype = obj.getDict().getKey("/Subtype");
      std::string kind = subtype.isName() ? subtype.getName() : "";
      if (kind == "/Image") {
        if (!yield({obj, res})) return false;
      } else if (kind == "/Form") {
        // A false from below is passed up through each level, so one refusal by `yield` ends the
        // whole walk.
        if (!walk_images(obj.getDict().getKey("/Resources"), depth + 1, seen, yield)) return false;
      }
    }
  }
  auto patterns = res.getKey("/Pattern");
  if (patterns.isDictionary()) {
    for (auto& [name, p] : patterns.ditems()) {
      QPDFObjectHandle obj = p;
      // Only looked up here; the pattern is marked as seen further down, once it is known to be a
      // tiling pattern.
      if (obj.isIndirect() && seen.count(obj.getObjGen())) continue;
      auto dict = obj.isStream() ? obj.getDict() : obj;
      if (!dict.isDictionary()) continue;
      auto type = dict.getKey("/PatternType");
      long long pt = type.isNull() ? 0 : type.getIntValue();  // a non-number fails the walk
      // Type 1 is a tiling pattern, which draws with resources of its own; a shading pattern, type
      // 2, has none to walk.
      if (pt != 1) continue;
      visit(seen, obj);
      if (!walk_images(dict.getKey("/Resources"), depth + 1, seen, yield)) return false;
    }
  }
  return true;
}

std::vector<std::string> filters_of(QPDFObjectHandle dict) {
  auto f = dict.getKey("/Filter");
  std::vector<std::string> out;
  if (f.isName()) out.push_back(f.getName());
  if (f.isArray())
    for (auto& e : f.aitems()) out.push_back(e.isName() ? e.getName() : e.unparse());
  return out;
}

// Samples per pixel of a colour space; 0 for unknown.
int components(QPDFObjectHandle cs, QPDFObjectHandle res, std::set<std::string>& names_met) {
  try {
    if (cs.isName()) {
      const std::string n = cs.getName();
      if (n == "/DeviceGray" || n == "/CalGray" || n == "/G") return 1;
      if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/RGB") return 3;
      if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
      // Each name is followed once, so /A defined as /B and /B defined as /A ends with 0 instead
      // of recursing without end.
      if (!names_met.insert(n).second) return 0;
      auto map = res.isDictionary() ? res.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
      if (!map.isDictionary() || !map.hasKey(n)) return 0;
      return components(map.getKey(n), res, names_met);
    }
    if (cs.isArray() && cs.getArrayNItems() > 0) {
      auto first = cs.getArrayItem(0);
      const std::string k = first.isName() ? first.getName() : "";
      if (k == "/ICCBased") {
        auto s = cs.getArrayItem(1);
        if (!s.isStream()) return 0;
        auto n = s.getDict().getKey("/N");
        // A component count outside 1 to 63 is treated as unknown.
        return n.isInteger() && n.getIntValue() > 0 && n.getIntValue() < 64 ? static_cast<int>(n.getIntValue()) : 0;
      }
      if (k == "/Separation" || k == "/CalGray") return 1;
      // One sample for each colorant in the list: two names give 2.
      if (k == "/DeviceN" || k == "/NChannel") {
        auto names = cs.getArrayItem(1);
        return names.isArray() ? names.getArrayNItems() : 0;
      }
      if (k == "/CalRGB" || k == "/Lab") return 3;
    }
  } catch (const std::exception&) {
  }
  // Also reached after an exception and for kinds not listed, such as /Indexed. The 0 keeps those
  // images out of the averaging, where the mean of two palette numbers would pick an unrelated
  // colour.
  return 0;
}

void count(ProxyStats& stats, const std::string& key, long long n = 1) { stats[key] += n; }

std::string deflate_fast(const std::vector<uint8_t>& data) {
  // compressBound gives the worst case, so the buffer is large enough; compress2 then sets len to
  // the length used. Level 1 favours speed over size.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, data.data(), static_cast<uLong>(data.size()), 1) != Z_OK)
    throw std::runtime_error("compression failed");
  out.resize(len);
  return out;
}

// Resamples one image (or, with `size`, a soft mask to exactly that size). `mask_depth` counts the
// soft masks followed so far: an image's mask, then that mask's own mask once, never further.
void shrink(QPDFObjectHandle x, QPDFObjectHandle res, int cap, ProxyStats& stats, const std::pair<int, int>* size,
            int mask_depth, Seen& masks_seen) {
  try {
    auto d = x.getDict();
    const long long width = int_or_zero(d.getKey("/Width"));
    const long long height = int_or_zero(d.getKey("/Height"));
    // Stencil masks and sample sizes other than 8 bits are left alone, since the averaging reads
    // one byte per sample. A width or height that is not a whole number arrives as 0 and is
    // skipped too.
    auto image_mask = d.getKey("/ImageMask");
    if (width <= 0 || height <= 0 || (image_mask.isBool() && image_mask.getBoolValue()) ||
        int_or_zero(d.getKey("/BitsPerComponent")) != 8) {
      count(stats, "skipped_kind");
      return;
    }
    auto filters = filters_of(d);
    bool skip_filter = false, dct = false;
    for (const auto& f : filters) {
      if (f == "/JPXDecode" || f == "/JBIG2Decode" || f == "/CCITTFaxDecode") skip_filter = true;
      if (f == "/DCTDecode") dct = true;
    }
    // A /Mask array lists sample values to be shown as transparent. Averaging would make new
    // values that fall into or out of those ranges.
    if (skip_filter || d.getKey("/Mask").isArray()) {
      count(stats, "skipped_filter_or_mask");
      return;
    }
    std::set<std::string> names_met;
    // A soft mask without a colour space is taken as one grey sample per pixel; an ordinary image
    // without one counts as unknown.
    int ncomp = d.hasKey("/ColorSpace") ? components(d.getKey("/ColorSpace"), res, names_met) : (size ? 1 : 0);
    if (ncomp == 0 || (dct && ncomp == 4)) {
      count(stats, "skipped_colour_space");
      return;
    }
    long long new_w = 0, new_h = 0;
    if (size) {
      new_w = size->first;
      new_h = size->second;
    } else {
      const long long longest = std::max(width, height);
      if (static_cast<double>(longest) <= cap * PROXY_OVERSIZE_MARGIN) return;
      // The longest side lands on the cap: with a cap of 1400, 5600 by 2800 scales by 0.25 to 1400
      // by 700. The lower bound of 1 keeps a thin strip from rounding away to nothing.
      const double factor = static_cast<double>(cap) / static_cast<double>(longest);
      new_w = std::max(1LL, static_cast<long long>(std::nearbyint(width * factor)));
      new_h = std::max(1LL, static_cast<long long>(std::nearbyint(height * factor)));
    }
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(ncomp);
    // The result is limited as well as the source, because a soft mask takes its image's size and
    // can grow here.
    if (need > PROXY_MAX_DECODED_BYTES ||
        static_cast<uint64_t>(new_w) * static_cast<uint64_t>(new_h) * ncomp > PROXY_MAX_DECODED_BYTES) {
      count(stats, "skipped_too_large");
      return;
    }
    auto raw = x.getStreamData(qpdf_dl_all);
    // With fewer bytes than the dimensions promise, resample_box would read past the end of the
    // buffer.
    if (raw->getSize() < need) {
      count(stats, "skipped_short_data");
      return;
    }
    auto samples = resample_box(raw->getBuffer(), static_cast<int>(width), static_cast<int>(height), ncomp,
                                static_cast<int>(new_w), static_cast<int>(new_h));
    // Lets go of the decoded samples before packing, so that both large buffers are not held
    // together for longer than needed.
    raw.reset();
    std::string packed = deflate_fast(samples);
    x.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    // Parameters of the old filter, such as a predictor, would be applied to the new data and
    // garble it.
    d.removeKey("/DecodeParms");
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(new_w));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(new_h));
    count(stats, "shrunk");
    count(stats, "pixels_before", width * height);
    count(stats, "pixels_after", new_w * new_h);
    auto smask = d.getKey("/SMask");
    // Runs after the image itself is finished. A mask that is skipped or fails is counted within
    // its own call, and the image stays shrunk.
    if (smask.isStream() && mask_depth < 2 && visit(masks_seen, smask)) {
      const std::pair<int, int> mask_size{static_cast<int>(new_w), static_cast<int>(new_h)};
      shrink(smask, res, cap, stats, &mask_size, mask_depth + 1, masks_seen);
    }
  } catch (const std::exception& e) {
    // The exception stops here, so one image that cannot be decoded does not keep the page from
    // getting its proxy. The key carries the type name as the implementation spells it.
    count(stats, std::string("error:") + typeid(e).name());
  }
}

// For each target index along an axis, the first source index counted towards it and how many.
void axis_spans(int from, int to, std::vector<int>& start, std::vector<int>& len) {
  start.assign(static_cast<size_t>(to), 0);
  len.assign(static_cast<size_t>(to), 0);
  // Each source index is counted once and j never falls, so the spans are contiguous. From 5 to 2,
  // indexes 0 and 1 go to target 0 and indexes 2 to 4 go to target 1.
  for (int i = 0; i < from; ++i) {
    // the target pixel whose area holds the source pixel's centre
    long long j = (2LL * i + 1) * to / (2LL * from);
    if (len[static_cast<size_t>(j)] == 0) start[static_cast<size_t>(j)] = i;
    ++len[static_cast<size_t>(j)];
  }
  // From 2 to 4, the loop above fills only targets 1 and 3; targets 0 and 2 then take source 0 and
  // 1, so each sample appears twice.
  for (int j = 0; j < to; ++j) {
    if (len[static_cast<size_t>(j)] == 0) {  // enlarging: the source pixel under the centre
      start[static_cast<size_t>(j)] = static_cast<int>(std::min<long long>(from - 1, (2LL * j + 1) * from / (2LL * to)));
      len[static_cast<size_t>(j)] = 1;
    }
  }
}

}  // namespace

// Each target sample is the mean of a block: its span of columns by its span of rows. The caller
// ensures that `raw` holds width * height * ncomp bytes and that all sizes are at least 1.
std::vector<uint8_t> resample_box(const uint8_t* raw, int width, int height, int ncomp, int new_width, int new_height) {
  std::vector<int> xs, xl, ys, yl;
  axis_spans(width, new_width, xs, xl);
  axis_spans(height, new_height, ys, yl);
  // Rows first (each source row reduced to new_width), then columns, with 32-bit sums.
  std::vector<uint64_t> row_sum(static_cast<size_t>(new_width) * ncomp);
  std::vector<uint8_t> out(static_cast<size_t>(new_width) * new_height * ncomp);
  for (int ty = 0; ty < new_height; ++ty) {
    std::fill(row_sum.begin(), row_sum.end(), 0);
    // Adds the undivided sums of all rows in the span, so rounding happens once, at the division
    // below.
    for (int sy = ys[static_cast<size_t>(ty)]; sy < ys[static_cast<size_t>(ty)] + yl[static_cast<size_t>(ty)]; ++sy) {
      const uint8_t* src = raw + static_cast<size_t>(sy) * width * ncomp;
      for (int tx = 0; tx < new_width; ++tx) {
        const int x0 = xs[static_cast<size_t>(tx)], n = xl[static_cast<size_t>(tx)];
        for (int c = 0; c < ncomp; ++c) {
          uint64_t s = 0;
          for (int k = 0; k < n; ++k) s += src[static_cast<size_t>(x0 + k) * ncomp + c];
          // keep the row mean scaled by the column count to stay exact
          row_sum[static_cast<size_t>(tx) * ncomp + c] += s;
        }
      }
    }
    uint8_t* dst = out.data() + static_cast<size_t>(ty) * new_width * ncomp;
    for (int tx = 0; tx < new_width; ++tx) {
      // The number of source pixels behind this target, never 0 because axis_spans leaves no span
      // empty. Adding half of it rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 =
      // 3.
      const uint64_t n = static_cast<uint64_t>(xl[static_cast<size_t>(tx)]) * yl[static_cast<size_t>(ty)];
      for (int c = 0; c < ncomp; ++c)
        dst[static_cast<size_t>(tx) * ncomp + c] =
            static_cast<uint8_t>((row_sum[static_cast<size_t>(tx) * ncomp + c] + n / 2) / n);
    }
  }
  return out;
}

int proxy_page_cap(QPDF& pdf, int page_index, int target_px) {
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  auto box = pages.at(static_cast<size_t>(page_index)).getMediaBox();
  if (!box.isArray() || box.getArrayNItems() != 4) throw std::runtime_error("the page has no usable media box");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto e = box.getArrayItem(i);
    if (!e.isNumber()) throw std::runtime_error("the page has no usable media box");
    v[i] = e.getNumericValue();
  }
  // The corners of the box may come in either order, hence the absolute values. For a page without
  // height the answer is 0, which both callers take as nothing to shrink.
  const double w = std::fabs(v[2] - v[0]), h = std::fabs(v[3] - v[1]);
  if (h == 0) return 0;
  // The page's longer side in pixels when it is rendered target_px high. At 1400, a page of 1200
  // by 600 gives 2800 and one of 600 by 1200 gives 1400.
  const double cap = std::max(w, h) * target_px / h;
  return cap > 1e9 ? 1000000000 : static_cast<int>(cap);
}

bool needs_proxy(QPDF& pdf, int page_index, int target_px) {
  const int cap = proxy_page_cap(pdf, page_index, target_px);
  if (cap == 0) return false;
  auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(static_cast<size_t>(page_index)).getObjectHandle();
  Seen seen;
  bool found = false;
  // The walk ends at the first oversized image. Only dimensions are compared here, so a page can
  // answer true and still keep an image that shrink skips for its kind or filter.
  walk_images(page.getKey("/Resources"), 0, seen, [&](const Occurrence& o) {
    auto d = QPDFObjectHandle(o.image).getDict();
    auto w = d.getKey("/Width"), h = d.getKey("/Height");
    if (!w.isInteger() || !h.isInteger()) return true;
    if (static_cast<double>(std::max(w.getIntValue(), h.getIntValue())) > cap * PROXY_OVERSIZE_MARGIN) found = true;
    return !found;
  });
  return found;
}

ProxyResult build_page_proxy(const std::filesystem::path& pdf_path, int page_index, int target_px) {
  ProxyResult result;
  QPDF pdf;
  pdf::open_pdf(pdf, pdf_path);
  QPDFPageDocumentHelper helper(pdf);
  auto pages = helper.getAllPages();
  if (page_index < 0 || page_index >= static_cast<int>(pages.size()))
    throw std::out_of_range("page " + std::to_string(page_index) + " is not in the document");
  // Once the other pages are gone, the wanted one is page 0, and the calls below address it that
  // way.
  for (int i = static_cast<int>(pages.size()) - 1; i >= 0; --i)
    if (i != page_index) helper.removePage(pages[static_cast<size_t>(i)]);
  drop_private_data(pdf);
  const int cap = proxy_page_cap(pdf, 0, target_px);
  if (cap != 0) {
    auto page = helper.getAllPages().at(0).getObjectHandle();
    // Gathered before any change, so the walk does not run over dictionaries that are being
    // edited.
    std::vector<Occurrence> found;
    Seen seen;
    walk_images(page.getKey("/Resources"), 0, seen, [&](const Occurrence& o) {
      found.push_back(o);
      return true;
    });
    for (auto& o : found) {
      Seen masks_seen{o.image.getObjGen()};  // a mask leading back to its image is not followed
      auto d = o.image.getDict();
      const long long w = d.getKey("/Width").getIntValue(), h = d.getKey("/Height").getIntValue();
      if (static_cast<double>(std::max(w, h)) > cap * PROXY_OVERSIZE_MARGIN)
        shrink(o.image, o.resources, cap, result.stats, nullptr, 0, masks_seen);
    }
  }
  // Streams that already have a filter are written as they are, without decoding, so untouched
  // images keep their exact data; streams without one are deflated.
  QPDFWriter writer(pdf);
  writer.setCompressStreams(true);
  writer.setRecompressFlate(false);
  writer.setDecodeLevel(qpdf_dl_none);
  result.pdf_bytes = pdf::write_pdf_bytes(writer);
  return result;
}

}  // namespace tollmark::preview
