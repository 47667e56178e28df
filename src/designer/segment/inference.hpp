#pragma once
// Subject segmentation of one picture: the model sees it stretched to its square input, and the
// mask it gives back is stretched to the picture's own size; each mask sample is the model's
// probability that the pixel belongs to the subject, scaled to 0..255. The model runs without any
// lock (only opening its session takes the load lock), on the caller's thread.
#include <cstdint>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// 8-bit pixels, rows top first: 1 channel grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha.
struct Picture {
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;
};

// The picture as RGB (grey spread to the three channels, alpha dropped).
Picture picture_rgb(const Picture& picture);

// The subject mask of `picture` (1 channel, the picture's size). Throws SegmentFailure with the
// message "no_weights" or "no_runtime" when segmentation is unavailable (before any session is
// opened); failures of the runtime pass on.
Picture designer_segment(core::App& app, const Picture& picture);

// The mask samples of a logit map: 255 / (1 + exp(-clip(logit, -60, 60))), rounded half to even.
uint8_t logit_sample(float logit);

// The screen picture of ink samples: `stride` samples a pixel, C, M, Y, K the first four (0 no
// ink, 255 full), by the generic screen formula; never a printer profile.
Picture segment_rgb(const uint8_t* samples, int width, int height, int stride = 4);

}  // namespace tollmark::designer
