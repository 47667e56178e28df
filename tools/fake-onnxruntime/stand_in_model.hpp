#pragma once
// The model files of the stand-in ONNX runtime (fake_onnxruntime.cpp), for the tests and the shop
// day that run segmentation without the real runtime: the stand-in opens a file only when its first
// bytes are STAND_IN_MODEL_MARK, and refuses any other as the real runtime refuses a file that is no
// model. Its one model takes an input named "input_image" of 1 x 3 x H x W floats (the picture's
// normalised R, G and B planes) and gives "mask", 1 x 1 x H x W logits: -8 times the mean of the
// three channels at each pixel, so a dark pixel is the subject (a mask sample near 255) and a light
// one is not (near 0).
#include <string>

namespace tollmark::stand_in {

inline constexpr char STAND_IN_MODEL_MARK[] = "tollmark stand-in segmentation model\n";
inline constexpr float STAND_IN_LOGIT_PER_MEAN = -8.0f;

// The bytes of a model file the stand-in opens (the mark, then a line of its own).
inline std::string stand_in_model_bytes() {
  return std::string(STAND_IN_MODEL_MARK) + "subject: the dark pixels\n";
}

}  // namespace tollmark::stand_in
