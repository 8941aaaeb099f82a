#include "main/simulated/screens.h"

#include <algorithm>
#include <cmath>

#include "main/area_scale.h"
#include "main/capture_source.h"

namespace tessavant::computer_use {
namespace {

constexpr Desktop::Colour kPointerColour{255, 0, 255};
constexpr int64_t kPointerSide = 9;

// Pixels from `start` for `length` points, rounded to whole pixels and clipped to [0, limit).
struct Span {
  int64_t begin;
  int64_t end;
};
Span pixels(double start, double length, int64_t limit) {
  const auto clip = [limit](double at) {
    return static_cast<int64_t>(std::clamp(std::round(at), 0.0, static_cast<double>(limit)));
  };
  return {clip(start), clip(start + length)};
}

void fill(RgbImage& picture, Span columns, Span rows, Desktop::Colour colour) {
  for (int64_t y = rows.begin; y < rows.end; ++y) {
    uint8_t* pixel = picture.rgb.data() + (y * picture.width + columns.begin) * 3;
    for (int64_t x = columns.begin; x < columns.end; ++x, pixel += 3) {
      pixel[0] = colour.red;
      pixel[1] = colour.green;
      pixel[2] = colour.blue;
    }
  }
}

// The display as it shows, one pixel a point.
RgbImage compose(const Desktop::State& state, const Desktop::Display& display,
                 const ContentFilter& filter, bool shows_cursor) {
  const auto side = [](double points) {
    return static_cast<int64_t>(
        std::clamp(std::ceil(points), 0.0, static_cast<double>(kMaxCaptureSide)));
  };
  RgbImage picture{side(display.frame.width), side(display.frame.height), {}};
  picture.rgb.resize(static_cast<size_t>(picture.width * picture.height * 3));
  fill(picture, {0, picture.width}, {0, picture.height}, display.colour);
  for (const Desktop::Window& window : state.windows) {
    const bool excluded =
        std::any_of(filter.excluded.begin(), filter.excluded.end(),
                    [&](const ShareableContent::Window& w) { return w.number == window.number; });
    if (!window.on_screen || excluded) continue;
    fill(picture, pixels(window.bounds.x - display.frame.x, window.bounds.width, picture.width),
         pixels(window.bounds.y - display.frame.y, window.bounds.height, picture.height),
         window.colour);
  }
  if (shows_cursor) {
    const double half = (kPointerSide - 1) / 2.0;
    const auto around = [&](double at, int64_t limit) {
      return pixels(std::floor(at) - half, kPointerSide, limit);
    };
    fill(picture, around(state.pointer.x - display.frame.x, picture.width),
         around(state.pointer.y - display.frame.y, picture.height), kPointerColour);
  }
  return picture;
}

}  // namespace

Decoded<SimulatedScreens::Configuration> SimulatedScreens::parse(const JsonObject& fixture) {
  Configuration configuration;
  configuration.capture_error = QUOM_TRY(optional(fixture["captureError"], &JsonValue::string));
  return configuration;
}

quom::Result<ShareableContent, Failure> SimulatedScreens::shareable_content() {
  return desktop_.with([](const Desktop::State& state) {
    ShareableContent content;
    for (const Desktop::Display& display : state.displays)
      content.displays.push_back({display.id, display.frame});
    for (const Desktop::Window& window : state.windows) {
      if (window.on_screen) content.windows.push_back({window.number});
    }
    return content;
  });
}

quom::Result<RgbImage, Failure> SimulatedScreens::capture(
    const ContentFilter& filter, const CaptureConfiguration& configuration) {
  if (configuration_.capture_error) return quom::err(Failure{*configuration_.capture_error});
  const Rect from = QUOM_TRY(
      capture_source(configuration, filter.display.frame.width, filter.display.frame.height));
  if (configuration.width < 1 || configuration.height < 1) return RgbImage{};
  const Desktop::State state = desktop_.snapshot();
  const auto display =
      std::find_if(state.displays.begin(), state.displays.end(),
                   [&](const Desktop::Display& d) { return d.id == filter.display.id; });
  if (display == state.displays.end())
    return quom::err(Failure{"The display is no longer connected."});
  const RgbImage picture = compose(state, *display, filter, configuration.shows_cursor);
  return area_scale(picture, from, configuration.width, configuration.height);
}

}  // namespace tessavant::computer_use
