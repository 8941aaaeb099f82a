// A client's greeting as the office host reads it: the token and, for an editor, the document.
// A greeting that reads writes back as an object that reads to the same greeting.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "host/hello.h"

namespace quom::fuzz {
namespace {
namespace host_hello_fuzz_local {

using tessavant::host::Hello;

std::string greeting_text(const Hello& hello) {
  nlohmann::ordered_json object = {{"token", hello.token}};
  if (hello.document_id) object["documentId"] = *hello.document_id;
  return object.dump();
}

void run(BytesView input) {
  auto hello = Hello::parse(as_chars(input));
  if (!hello.ok()) return;
  auto again = Hello::parse(greeting_text(*hello));
  require(again.ok() && *again == *hello, "a greeting reads back from its object");
}

std::vector<Bytes> seeds() {
  const std::string token(64, 'a');
  std::vector<std::string> texts = {
      greeting_text({token, std::nullopt}),
      greeting_text({token, "v1"}),
      nlohmann::ordered_json::array({token, "v2"}).dump(),
      nlohmann::ordered_json::array({token, nullptr}).dump(),
      nlohmann::ordered_json{{"documentId", nullptr}, {"extra", {1, 2}}, {"token", token}}.dump(),
  };
  std::vector<Bytes> out;
  for (const std::string& t : texts) out.emplace_back(t.begin(), t.end());
  return out;
}

TESSAVANT_FUZZ_TARGET(host_hello, run, seeds);

}  // namespace host_hello_fuzz_local
}  // namespace

}  // namespace quom::fuzz
