/*
 * Builds ICC profiles in memory with Little CMS and returns them as byte strings. The public
 * functions prepare a profile handle and end in save(), which adds the description, serialises the
 * profile and closes the handle. One builder makes real CMYK tables by sampling the two callbacks,
 * while another only relabels the header of an sRGB profile.
 */
#include "support/icc_profiles.hpp"

#include <lcms2.h>

namespace tollmark::test {
namespace {

// Takes over `h`: the handle is closed here, so callers must not use it afterwards.
std::string save(cmsHPROFILE h, const std::string& description) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", description.c_str());
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsUInt32Number n = 0;
  // With a null buffer the call only reports the size needed; the second call fills the buffer.
  cmsSaveProfileToMem(h, nullptr, &n);
  std::string out(n, '\0');
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

// CMYK -> Lab (normalised): lightness falls with the ink, a and b stay neutral.
cmsInt32Number cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Example: one of the first three inputs full and no black gives ink 1/3 and a lightness near
  // 43690; full black gives 0.
  const double ink = (in[0] + in[1] + in[2]) / 3.0 / 65535.0;
  out[0] = static_cast<cmsUInt16Number>(65535.0 * (1.0 - ink) * (1.0 - in[3] / 65535.0));
  out[1] = out[2] = 0x8080;
  return 1;
}

// Lab -> CMYK: black ink only.
cmsInt32Number lab_to_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  out[0] = out[1] = out[2] = 0;
  out[3] = static_cast<cmsUInt16Number>(65535 - in[0]);
  return 1;
}

}  // namespace

std::string cmyk_output_icc(const std::string& description) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ()));
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  // Three grid points on each of four inputs make 81 nodes.
  cmsStage* a2b_clut = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
  cmsStageSampleCLut16bit(a2b_clut, cmyk_to_lab, nullptr, 0);
  cmsPipelineInsertStage(a2b, cmsAT_BEGIN, a2b_clut);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* b2a_clut = cmsStageAllocCLut16bit(nullptr, 3, 3, 4, nullptr);
  cmsStageSampleCLut16bit(b2a_clut, lab_to_cmyk, nullptr, 0);
  cmsPipelineInsertStage(b2a, cmsAT_BEGIN, b2a_clut);
  // cmsWriteTag stores its own copy, so one pipeline can serve three tags and be freed afterwards,
  // together with the stage it owns.
  for (auto tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) cmsWriteTag(h, tag, a2b);
  for (auto tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) cmsWriteTag(h, tag, b2a);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  return save(h, description);
}

std::string srgb_icc(const std::string& description) { return save(cmsCreate_sRGBProfile(), description); }

std::string cmyk_icc(const std::string& description, unsigned device_class) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetDeviceClass(h, static_cast<cmsProfileClassSignature>(device_class));
  return save(h, description);
}

}  // namespace tollmark::test
