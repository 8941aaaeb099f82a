#include "host/documents/first_save.h"

#include <system_error>
#include <utility>

namespace tessavant::host {

PreparedFirstSave::PreparedFirstSave(std::filesystem::path target, files::FileOps ops)
    : target_(std::move(target)), ops_(std::move(ops)) {}

PreparedFirstSave::~PreparedFirstSave() {
  finish();
}

void PreparedFirstSave::start(std::string_view bytes) {
  finish();
  prepared_.reset();
  try {
    writer_ = std::thread([this, bytes] {
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      auto prepared = files::prepare_beside(target_, quom::BytesView(data, bytes.size()),
                                            /*replaces=*/false, ops_);
      // A failure is not reported: the first save writes the bytes itself and meets it there.
      if (prepared.ok()) prepared_ = *std::move(prepared);
    });
  } catch (const std::system_error&) {
    // Without a thread the save writes as it would have.
  }
}

void PreparedFirstSave::finish() {
  if (writer_.joinable()) writer_.join();
}

std::optional<files::Prepared> PreparedFirstSave::take() {
  finish();
  return std::exchange(prepared_, std::nullopt);
}

}  // namespace tessavant::host
