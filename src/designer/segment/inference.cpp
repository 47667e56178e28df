/*
 * Runs the segmentation model on one picture and converts ink samples to screen colours. A picture
 * is brought to three channels, stretched to the model's square, normalised into a float tensor
 * and run; the first map of the output then becomes bytes and is stretched back to the picture's
 * size. The status check has to come first, because it also supplies the weights path that the
 * session is asked for by. No state is kept here between calls.
 */
#include "designer/segment/inference.hpp"

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "designer/colour/screen_table.hpp"
#include "designer/segment/resample.hpp"
#include "designer/segment/segment_model.hpp"

namespace tollmark::designer {

Picture picture_rgb(const Picture& picture) {
  if (picture.channels == 3) return picture;
  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  const size_t n = static_cast<size_t>(picture.width) * picture.height;
  const size_t c = static_cast<size_t>(picture.channels);
  out.pixels.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = &picture.pixels[i * c];
    uint8_t* to = &out.pixels[i * 3];
    // One and two channel pixels both hold grey first, so the alpha of a two channel pixel is
    // stepped over and never read.
    if (c <= 2) {
      to[0] = to[1] = to[2] = px[0];
    } else {
      to[0] = px[0];
      to[1] = px[1];
      to[2] = px[2];
    }
  }
  return out;
}

// A logit of 0 gives p = 0.5, so v is 127.5 and rounds to the even 128.
uint8_t logit_sample(float logit) {
  const float l = std::clamp(logit, -60.0f, 60.0f);
  const float p = 1.0f / (1.0f + std::exp(-l));
  const float v = std::nearbyint(p * 255.0f);  // the default rounding: halves to even
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

Picture designer_segment(core::App& app, const Picture& picture) {
  const SegmentStatus status = designer_segment_status(app);
  if (!status.ok) throw SegmentFailure(status.reason);
  auto session = app.service<SegmentService>()->session_for(status.weights->string());

  const Picture rgb = picture_rgb(picture);
  const std::vector<uint8_t> square = resize_pixels(rgb.pixels.data(), rgb.width, rgb.height, 3,
                                                    linear_taps(rgb.width, SEGMENT_PX), linear_taps(rgb.height, SEGMENT_PX));
  SegmentTensor input;
  input.shape = {1, 3, SEGMENT_PX, SEGMENT_PX};
  const size_t plane = static_cast<size_t>(SEGMENT_PX) * SEGMENT_PX;
  input.data.resize(plane * 3);
  // The square holds its samples pixel by pixel, the tensor one whole channel after another:
  // sample ch of pixel i goes to ch * plane + i.
  for (size_t i = 0; i < plane; ++i)
    for (size_t ch = 0; ch < 3; ++ch)
      input.data[ch * plane + i] = (square[i * 3 + ch] / 255.0f - SEGMENT_MEAN[ch]) / SEGMENT_STD[ch];

  const SegmentTensor out = session->run(session->first_input_name(), input);
  if (out.shape.size() != 4 || out.shape[0] < 1 || out.shape[1] < 1 || out.shape[2] < 1 || out.shape[3] < 1)
    throw SegmentFailure("the model's output is not a batch of maps");
  // The map's size comes from the output, so it need not equal SEGMENT_PX. Only the first map is
  // read, whatever the batch and channel counts are.
  const int mh = static_cast<int>(out.shape[2]), mw = static_cast<int>(out.shape[3]);
  const size_t map = static_cast<size_t>(mw) * mh;
  if (out.data.size() < map) throw SegmentFailure("the model's output is shorter than its shape");
  std::vector<uint8_t> samples(map);
  for (size_t i = 0; i < map; ++i) samples[i] = logit_sample(out.data[i]);

  Picture mask;
  mask.width = picture.width;
  mask.height = picture.height;
  mask.channels = 1;
  mask.pixels = resize_pixels(samples.data(), mw, mh, 1, linear_taps(mw, picture.width), linear_taps(mh, picture.height));
  return mask;
}

Picture segment_rgb(const uint8_t* samples, int width, int height, int stride) {
  Picture out;
  out.width = width;
  out.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  out.pixels.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    // Four samples are read at each step, so stride must be at least 4; samples beyond the fourth
    // are skipped.
    const uint8_t* px = samples + i * static_cast<size_t>(stride);
    const auto rgb = designer_generic_screen(px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f);
    std::copy(rgb.begin(), rgb.end(), &out.pixels[i * 3]);
  }
  return out;
}

}  // namespace tollmark::designer
