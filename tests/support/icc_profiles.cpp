#include "support/icc_profiles.hpp"

#include <lcms2.h>

namespace tollmark::test {
namespace {

std::string save(cmsHPROFILE h, const std::string& description) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", description.c_str());
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::string out(n, '\0');
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

}  // namespace

std::string srgb_icc(const std::string& description) { return save(cmsCreate_sRGBProfile(), description); }

std::string cmyk_icc(const std::string& description, unsigned device_class) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetDeviceClass(h, static_cast<cmsProfileClassSignature>(device_class));
  return save(h, description);
}

}  // namespace tollmark::test
