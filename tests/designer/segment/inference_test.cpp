/*
 * Checks the way from a picture to its mask: first the plain sample and resize arithmetic, then
 * whole designer_segment calls against the stub runtime. The SegmentTest cases put a model file
 * into the data folder and install a stub, and record_ then tells which sessions were opened and
 * which inputs arrived. Without a model file or a runtime the call ends in SegmentFailure, whose
 * text is the reason. The masks expected here rest on the stub giving 255 for dark areas and 0 for
 * white ones.
 */
#include "designer/segment/inference.hpp"

#include "designer/segment/resample.hpp"
#include "segment_fixture.hpp"

namespace tollmark::test {
namespace {

using designer::Picture;

// The cast comes first so that the whole product is computed in size_t and not in int.
Picture solid(int w, int h, int channels, uint8_t value) {
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.pixels.assign(static_cast<size_t>(w) * h * channels, value);
  return p;
}

TEST(SegmentSamples, LogitsToMaskSamples) {
  // The wanted values follow 255 / (1 + e^-x), rounded: 0 gives 127.5 and so 128, 2 gives 224.6
  // and so 225. At 60 and beyond the result is exactly 255 or 0.
  const std::pair<float, int> cases[] = {{100.0f, 255}, {60.0f, 255}, {-100.0f, 0}, {-60.0f, 0}, {0.0f, 128}, {2.0f, 225}};
  for (auto [logit, want] : cases) EXPECT_EQ(designer::logit_sample(logit), want) << logit;
}

TEST(SegmentSamples, InkToScreenColours) {
  struct Case {
    std::array<uint8_t, 4> cmyk;
    std::array<uint8_t, 3> rgb;
  };
  // Full K gives black whatever the other inks are; cyan 128 alone lowers red to 255 - 128 = 127.
  const Case cases[] = {{{0, 0, 0, 0}, {255, 255, 255}}, {{10, 200, 30, 255}, {0, 0, 0}},
                        {{255, 0, 0, 0}, {0, 255, 255}}, {{128, 0, 0, 0}, {127, 255, 255}}};
  for (const auto& c : cases) {
    // Five samples a pixel as in a raster layer: the alpha is not read.
    const uint8_t px[5] = {c.cmyk[0], c.cmyk[1], c.cmyk[2], c.cmyk[3], 0};
    const Picture p = designer::segment_rgb(px, 1, 1, 5);
    EXPECT_EQ((std::array<uint8_t, 3>{p.pixels[0], p.pixels[1], p.pixels[2]}), c.rgb);
  }
}

TEST(SegmentResample, BoxAndBilinearKeepFlatAreasAndSizes) {
  // A flat picture stays flat through any resize; the box of a two-pixel step is their mean.
  const std::vector<uint8_t> flat(7 * 5, 90);
  auto out = designer::resize_pixels(flat.data(), 7, 5, 1, designer::linear_taps(7, 19), designer::linear_taps(5, 2));
  EXPECT_EQ(out, std::vector<uint8_t>(19 * 2, 90));
  out = designer::resize_pixels(flat.data(), 7, 5, 1, designer::box_taps(7, 3), designer::box_taps(5, 5));
  EXPECT_EQ(out, std::vector<uint8_t>(3 * 5, 90));
  const std::vector<uint8_t> step{0, 200};
  EXPECT_EQ(designer::resize_pixels(step.data(), 2, 1, 1, designer::box_taps(2, 1), designer::box_taps(1, 1)),
            std::vector<uint8_t>{100});
  // Same size: unchanged.
  const std::vector<uint8_t> ramp{0, 50, 100, 255};
  EXPECT_EQ(designer::resize_pixels(ramp.data(), 4, 1, 1, designer::linear_taps(4, 4), designer::linear_taps(1, 1)), ramp);
}

TEST_F(SegmentTest, UnavailableSegmentationFailsBeforeAnySession) {
  // The inner catch checks the reason and rethrows, so that EXPECT_THROW still sees the exception
  // and its type.
  EXPECT_THROW(
      {
        try {
          designer::designer_segment(app(), solid(4, 4, 3, 0));
        } catch (const designer::SegmentFailure& e) {
          EXPECT_STREQ(e.what(), "no_weights");
          throw;
        }
      },
      designer::SegmentFailure);
  // With the model file in place the reason changes to the runtime, which shows that the file is
  // checked first.
  put(own_models() / "model.onnx");
  try {
    designer::designer_segment(app(), solid(4, 4, 3, 0));
    ADD_FAILURE() << "no runtime, no mask";
  } catch (const designer::SegmentFailure& e) {
    EXPECT_STREQ(e.what(), "no_runtime");
  }
  EXPECT_EQ(service()->sessions_opened(), 0u);
}

TEST_F(SegmentTest, MaskHasThePictureSizeWhateverTheModelSees) {
  put(own_models() / "model.onnx");
  auto rt = with_runtime();
  rt->map_px = 64;  // a model whose map is smaller than its input: the mask is stretched back

  // 3000 x 1000: dark left third, white elsewhere.
  Picture wide = solid(3000, 1000, 3, 255);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x)
      for (int c = 0; c < 3; ++c) wide.pixels[(static_cast<size_t>(y) * 3000 + x) * 3 + c] = 0;
  const Picture mask = designer::designer_segment(app(), wide);
  ASSERT_EQ(mask.width, 3000);
  ASSERT_EQ(mask.height, 1000);
  ASSERT_EQ(mask.channels, 1);
  // Both samples are in row 500: column 100 lies in the dark third, column 2900 in the white rest.
  EXPECT_EQ(mask.pixels[500 * 3000 + 100], 255);
  EXPECT_EQ(mask.pixels[500 * 3000 + 2900], 0);
  ASSERT_EQ(record_->inputs.size(), 1u);
  EXPECT_EQ(record_->inputs[0], (std::vector<int64_t>{1, 3, 1024, 1024}));
  EXPECT_EQ(record_->input_names[0], "input_image");

  // 1 x 1, and a grey picture, each give a mask of its own size; the session is reused.
  EXPECT_EQ(designer::designer_segment(app(), solid(1, 1, 3, 0)).pixels, std::vector<uint8_t>{255});
  const Picture grey = designer::designer_segment(app(), solid(5, 3, 1, 255));
  EXPECT_EQ(grey.pixels, std::vector<uint8_t>(15, 0));
  // Three calls with three picture sizes have used one session, as the model file stayed the same.
  EXPECT_EQ(record_->opened.size(), 1u);
}

TEST_F(SegmentTest, RuntimeFailuresPassOn) {
  put(own_models() / "model.onnx");
  auto rt = with_runtime();
  rt->on_run = [] { throw std::logic_error("model broke"); };
  EXPECT_THROW(designer::designer_segment(app(), solid(2, 2, 3, 0)), std::logic_error);
  rt->fail_open = true;
  service()->set_runtime_finder([rt] { return rt; });
  put(own_models() / "model_fp16.onnx");  // another file: another session, which fails to open
  // on_run still throws std::logic_error, so a SegmentFailure here comes from opening the session
  // and not from a run.
  EXPECT_THROW(designer::designer_segment(app(), solid(2, 2, 3, 0)), designer::SegmentFailure);
}

}  // namespace
}  // namespace tollmark::test
