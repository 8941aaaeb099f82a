// Randomised request decoding: generated requests decode to what was generated, whatever the
// member order and extra members; damaged ones and random texts fail with one of the decoder's
// message forms, never a crash.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "host/json_reader.h"
#include "host/request.h"

namespace tessavant::host {
namespace {
namespace request_random_test_local {

using Tree = nlohmann::ordered_json;

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  std::string text() {
    static const std::string_view kPieces[] = {"a",  "v1", " ", "\"", "\\",   "\n", "é",
                                               "字", "😀",  "{", "`",  "type", ""};
    std::string out;
    for (size_t n = below(5); n > 0; --n) out += kPieces[below(std::size(kPieces))];
    return out;
  }

  uint64_t number() { return coin() ? below(100) : rng_(); }

  // Any JSON value, nested at most `depth` more levels.
  Tree any(int depth = 2) {
    switch (below(depth > 0 ? 8 : 6)) {
      case 0:
        return nullptr;
      case 1:
        return coin();
      case 2:
        return number();
      case 3:
        return -static_cast<int64_t>(below(1000)) - 1;
      case 4:
        return static_cast<double>(below(1000)) / 8.0;
      case 5:
        return text();
      case 6: {
        Tree array = Tree::array();
        for (size_t n = below(3); n > 0; --n) array.push_back(any(depth - 1));
        return array;
      }
      default: {
        Tree object = Tree::object();
        for (size_t n = below(3); n > 0; --n) members(object).emplace_back(text(), any(depth - 1));
        return object;
      }
    }
  }

  // A valid request of a random variant, with its members in random order and extra members the
  // variant does not declare.
  std::pair<Tree, Request> request() {
    std::vector<std::pair<std::string, Tree>> m;
    Request expected = fill(m);
    m.emplace_back("type", tag_);
    for (size_t n = below(3); n > 0; --n) {
      static const std::string_view kExtra[] = {"id", "zzz", "Type", "document_id"};
      m.emplace_back(std::string(kExtra[below(std::size(kExtra))]), any());
    }
    std::shuffle(m.begin(), m.end(), rng_);
    Tree object = Tree::object();
    for (auto& [key, value] : m) members(object).emplace_back(key, std::move(value));
    return {std::move(object), std::move(expected)};
  }

  static Tree::object_t& members(Tree& object) { return object.get_ref<Tree::object_t&>(); }

 private:
  using Members = std::vector<std::pair<std::string, Tree>>;

  std::string put_text(Members& m, const char* key) {
    std::string value = text();
    m.emplace_back(key, value);
    return value;
  }

  // An optional text member: absent, null, or a text.
  std::optional<std::string> put_optional_text(Members& m, const char* key) {
    switch (below(3)) {
      case 0:
        return std::nullopt;
      case 1:
        m.emplace_back(key, nullptr);
        return std::nullopt;
      default:
        return put_text(m, key);
    }
  }

  std::optional<uint64_t> put_optional_number(Members& m, const char* key) {
    switch (below(3)) {
      case 0:
        return std::nullopt;
      case 1:
        m.emplace_back(key, nullptr);
        return std::nullopt;
      default: {
        const uint64_t value = number();
        m.emplace_back(key, value);
        return value;
      }
    }
  }

  Request fill(Members& m) {
    static const char* kTags[] = {"open",         "save",       "close", "copy",   "inspect",
                                  "write",        "history",    "view",  "export", "deck",
                                  "formulaInput", "calculated", "state"};
    const size_t variant = below(std::size(kTags));
    tag_ = kTags[variant];
    switch (variant) {
      case 0: {
        Request::Open r;
        r.path = put_text(m, "path");
        r.create = put_optional_text(m, "create");
        r.source = put_optional_text(m, "source");
        return {r};
      }
      case 1:
        return {Request::Save{put_text(m, "documentId")}};
      case 2:
        return {Request::Close{put_text(m, "documentId")}};
      case 3: {
        Request::Copy r;
        r.document_id = put_text(m, "documentId");
        r.path = put_text(m, "path");
        return {r};
      }
      case 4: {
        Request::Inspect r;
        r.document_id = put_text(m, "documentId");
        r.window.offset = put_optional_number(m, "offset");
        r.window.limit = put_optional_number(m, "limit");
        return {r};
      }
      case 5: {
        Request::Write r;
        r.document_id = put_text(m, "documentId");
        Tree edits = Tree::array();
        for (size_t n = below(3); n > 0; --n) {
          Members e;
          agent::Edit edit;
          edit.element_id = put_optional_text(e, "elementId");
          edit.find = put_text(e, "find");
          edit.replace = put_text(e, "replace");
          std::shuffle(e.begin(), e.end(), rng_);
          Tree object = Tree::object();
          for (auto& [key, value] : e) members(object).emplace_back(key, std::move(value));
          edits.push_back(std::move(object));
          r.edits.push_back(std::move(edit));
        }
        m.emplace_back("edits", std::move(edits));
        return {r};
      }
      case 6: {
        Request::History r;
        r.document_id = put_text(m, "documentId");
        r.redo = coin();
        m.emplace_back("redo", r.redo);
        return {r};
      }
      case 7: {
        Request::View r;
        r.document_id = put_text(m, "documentId");
        r.page = put_optional_number(m, "page");
        return {r};
      }
      case 8: {
        Request::Export r;
        r.document_id = put_text(m, "documentId");
        r.path = put_text(m, "path");
        r.pdf = put_optional_text(m, "pdf");
        return {r};
      }
      case 9:
        return {Request::Deck{put_text(m, "documentId")}};
      case 10:
        return {Request::FormulaInput{put_text(m, "documentId")}};
      case 11: {
        Request::Calculated r;
        r.document_id = put_text(m, "documentId");
        r.revision = number();
        m.emplace_back("revision", r.revision);
        Tree values = Tree::object();
        for (size_t sheets = below(3); sheets > 0; --sheets) {
          const std::string sheet_id = "s" + std::to_string(sheets);
          Tree cells = Tree::object();
          auto& expected_cells = r.values[sheet_id];
          for (size_t n = below(3); n > 0; --n) {
            const std::string address = "A" + std::to_string(n);
            const Tree value = any();
            Tree cell = Tree::object();
            members(cell).emplace_back("value", value);
            sheet::Value expected{sorted_json(value), {}};
            if (coin()) {
              expected.error = text();
              members(cell).emplace_back("error", *expected.error);
            }
            members(cells).emplace_back(address, std::move(cell));
            expected_cells[address] = std::move(expected);
          }
          members(values).emplace_back(sheet_id, std::move(cells));
        }
        m.emplace_back("values", std::move(values));
        return {r};
      }
      default:
        return {Request::State{}};
    }
  }

  std::mt19937_64 rng_;
  std::string tag_;
};

bool is_decoder_message(const std::string& message) {
  static const std::regex kForms(
      "invalid type: .*, expected .*|"
      "invalid value: integer `-[0-9]+`, expected (u64|usize)|"
      "missing field `[A-Za-z]+`|"
      "duplicate field `[A-Za-z]+`|"
      "unknown variant `.*`, expected one of `open`, .*, `state`|"
      "unknown field `.*`, expected one of `elementId`, `find`, `replace`",
      std::regex::extended);
  return std::regex_match(message, kForms);
}

TEST(RequestRandom, GeneratedRequestsDecodeToWhatWasGenerated) {
  Generator gen(0x5eed);
  for (int i = 0; i < 3000; ++i) {
    auto [json, expected] = gen.request();
    SCOPED_TRACE(json.dump());
    auto decoded = Request::deserialize(json);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(*decoded == expected);
    // The same request as text, parsed again, decodes the same.
    auto reread = read_json(json.dump());
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_TRUE(Request::deserialize(*reread).value() == expected);
  }
}

TEST(RequestRandom, DamagedRequestsFailWithADecoderMessage) {
  Generator gen(0xdada);
  for (int i = 0; i < 3000; ++i) {
    Tree json = gen.request().first;
    auto& members = Generator::members(json);
    // Replace a member's value, repeat a member, or drop one.
    const size_t at = gen.below(members.size());
    switch (gen.below(3)) {
      case 0:
        members.begin()[at].second = gen.any();
        break;
      case 1:
        members.emplace_back(members.begin()[at].first, gen.any());
        break;
      default:
        members.erase(members.begin() + static_cast<ptrdiff_t>(at));
    }
    SCOPED_TRACE(json.dump());
    auto decoded = Request::deserialize(json);
    if (!decoded.ok()) {
      EXPECT_TRUE(is_decoder_message(decoded.error().chain())) << decoded.error();
    }
  }
}

TEST(RequestRandom, RandomTextsNeverCrashTheReader) {
  Generator gen(0xbeef);
  static const std::string_view kTokens[] = {
      "{", "}", "[",  "]",    ",",   ":", "\"type\"", "\"state\"", "\"a",
      "1", "-", "e5", "null", "tru", " ", "\\u00",    "\xff",      "\"id\""};
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (size_t n = gen.below(12); n > 0; --n) text += kTokens[gen.below(std::size(kTokens))];
    SCOPED_TRACE(text);
    auto value = read_json(text);
    if (!value.ok()) {
      EXPECT_FALSE(value.error().chain().empty());
      continue;
    }
    auto decoded = Request::deserialize(*value);
    if (!decoded.ok()) {
      EXPECT_TRUE(is_decoder_message(decoded.error().chain())) << decoded.error();
    }
  }
}

}  // namespace request_random_test_local
}  // namespace
}  // namespace tessavant::host
