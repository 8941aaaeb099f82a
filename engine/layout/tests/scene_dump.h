// A scene as text, one item a line, for tests and reviewed fixtures: a change in painting shows
// as a change in the text.
//
//   glyphs Inter-Regular.ttf#0 11.00pt [0,0] #1d1d1f: 44@72.00,85.31 72@79.95,85.31
//   rect 72.00 86.40 110.25 87.30 #1a5fd6
//
// Coordinates with two decimals; a run's font is named by the embedded file whose bytes it
// shares, and its coordinates are the 2.14 values; synthesis is written only when requested.
#pragma once

#include <string>

#include "engine/layout/scene.h"

namespace tessavant::engine::scene_dump {

std::string dump(const scene::Scene& scene);

}  // namespace tessavant::engine::scene_dump
