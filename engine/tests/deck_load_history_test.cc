// A deck's load leaves the history it always left: the same snapshot, update blob and saved bytes
// for the corpus decks and for decks whose load is split into many stored blocks. The digests were
// taken from the load as it was before its storage was made leaner; a change to them is a change
// of what peers and stored documents receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/testing/result_matchers.h"
#include "engine/document.h"
#include "engine/tests/corpus.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/peer_id.h"

namespace tessavant::engine {
namespace {
namespace deck_load_history_test_local {

using ::quom::testing::IsOk;

constexpr quom::PeerID kPeer = 42;

// 64-bit FNV-1a, in hex: stable across builds and machines.
std::string digest(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 15];
  return out;
}

std::string digest(const quom::Bytes& bytes) {
  return digest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A deck of `slides` slides of `elements` text boxes each, every element with its own frame,
// attributes and marked text.
std::string generated_deck(int slides, int elements) {
  std::string out = "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n";
  for (int s = 0; s < slides; ++s) {
    out += "<section data-layout=\"blank\">\n";
    for (int e = 0; e < elements; ++e) {
      const std::string n = std::to_string(s * elements + e);
      out += "<div data-role=\"text\" style=\"left: " + n +
             "px; top: 2px; width: 30px; height: " + std::to_string(e + 1) + "px\"><p>x" + n +
             " <b>y</b></p></div>\n";
    }
    out += "</section>\n";
  }
  return out + "</body>\n</html>\n";
}

TEST(DeckLoadHistory, TheLoadLeavesTheHistoryItAlwaysLeft) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string_view snapshot;
    std::string_view updates;
    std::string_view saved;
  };
  const Case kCases[] = {
      {"talk.vslides", corpus::file("talk.vslides"), "c1a49b1ebd5d250d", "f9edab161929904b",
       "d59129b61362ef77"},
      {"report.vslides", corpus::file("report.vslides"), "48cedd3d6ce563d2", "0940c240cad396a1",
       "e8ab0a962d9d7077"},
      {"office-export.vslides", corpus::file("office-export.vslides"), "a66c20f9ec9fbd4a",
       "5dfc41def44da28b", "07b92be49cd95e82"},
      {"one slide of 400 elements", generated_deck(1, 400), "08003507f13f6074", "1fcb6eb2f4da16a6",
       "875b9a041b331f53"},
      {"300 slides of 5 elements", generated_deck(300, 5), "d40a63e2674998f3", "52b29729f701f77e",
       "27012bf55fae4e15"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.source.empty());
    quom::set_peer_id_source_for_test([] { return kPeer; });
    auto loaded = Document::load_for_saving(c.source);
    quom::set_peer_id_source_for_test(nullptr);
    ASSERT_THAT(loaded, IsOk());
    auto snapshot = loaded->doc().export_(quom::ExportMode::Snapshot{});
    auto updates = loaded->doc().export_(quom::ExportMode::Updates{quom::VersionVector()});
    auto saved = loaded->save();
    ASSERT_THAT(snapshot, IsOk());
    ASSERT_THAT(updates, IsOk());
    ASSERT_THAT(saved, IsOk());
    EXPECT_EQ(digest(*snapshot), c.snapshot);
    EXPECT_EQ(digest(*updates), c.updates);
    EXPECT_EQ(digest(*saved), c.saved);
  }
}

}  // namespace deck_load_history_test_local
}  // namespace
}  // namespace tessavant::engine
