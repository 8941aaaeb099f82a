// Capture of a whole 1280 × 800 display, read from the screen and composed without a window.
// Runs on the display DISPLAY names, such as a test desktop:
//   Xvfb :9 -screen 0 1280x800x24 & openbox & DISPLAY=:9 x11_capture_bench
#include <benchmark/benchmark.h>

#include "main/x11/connection.h"
#include "main/x11/screens.h"

namespace tessavant::computer_use {
namespace {

void capture(benchmark::State& state, bool exclude) {
  X11Connection connection;
  X11Screens screens(connection);
  auto content = screens.shareable_content();
  if (!content.ok() || content->displays.empty()) {
    state.SkipWithError("no X display to capture");
    return;
  }
  ContentFilter filter{content->displays[0], {}};
  // An excluded number that is no window still makes the capture compose the picture.
  if (exclude)
    filter.excluded.push_back({content->windows.empty() ? 1 : content->windows[0].number});
  const Rect& frame = content->displays[0].frame;
  const CaptureConfiguration configuration{std::nullopt, static_cast<int64_t>(frame.width),
                                           static_cast<int64_t>(frame.height), false};
  for (auto _ : state) {
    auto picture = screens.capture(filter, configuration);
    if (!picture.ok()) {
      state.SkipWithError(picture.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(picture->rgb.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.width * frame.height));
}

void BM_CaptureWhole(benchmark::State& state) {
  capture(state, false);
}
void BM_CaptureWithoutAWindow(benchmark::State& state) {
  capture(state, true);
}
BENCHMARK(BM_CaptureWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureWithoutAWindow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::computer_use

BENCHMARK_MAIN();
