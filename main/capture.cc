#include "main/capture.h"

#include <algorithm>

namespace tessavant::computer_use {

namespace {
constexpr double kCompressionFactor = 0.8;
}  // namespace

quom::Result<Screenshot, Failure> Capture::screenshot(uint32_t display,
                                                      const std::optional<Rect>& region,
                                                      int64_t width, int64_t height,
                                                      const std::vector<uint32_t>& excluding) {
  const ShareableContent content = QUOM_TRY(screens_.shareable_content());
  if (content.displays.empty()) return quom::err(Failure{"No screen is available to capture."});
  auto chosen = std::find_if(content.displays.begin(), content.displays.end(),
                             [&](const ShareableContent::Display& d) { return d.id == display; });
  if (chosen == content.displays.end()) chosen = content.displays.begin();

  ContentFilter filter{*chosen, {}};
  for (const ShareableContent::Window& window : content.windows) {
    if (std::find(excluding.begin(), excluding.end(), window.number) != excluding.end())
      filter.excluded.push_back(window);
  }
  const CaptureConfiguration configuration{region, width, height, /*shows_cursor=*/false};
  const RgbImage image = QUOM_TRY(screens_.capture(filter, configuration));

  std::optional<quom::Bytes> jpeg = codec_.jpeg(image, kCompressionFactor);
  if (!jpeg) return quom::err(Failure{"The screenshot could not be encoded."});
  return Screenshot{std::move(*jpeg), image.width, image.height};
}

}  // namespace tessavant::computer_use
