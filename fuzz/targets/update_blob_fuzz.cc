// Update blobs as a document receives them. The first byte picks the reader: 0 the header check
// (and, when it passes, the body reader of its mode), 1 a mode-4 body, 2 a mode-3 body, whose
// op-log section is read. A body whose changes the op log takes writes again into a body that a
// fresh op log reads to the same version.
#include <cstdint>
#include <vector>

#include "base/byte_writer.h"
#include "fuzz/history_seeds.h"
#include "fuzz/round_trip.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"

namespace quom::fuzz {
namespace {
namespace update_blob_fuzz_local {

// Every change of `oplog` as a mode-4 body.
Bytes whole_body(const OpLog& oplog) {
  std::vector<IdSpan> spans;
  for (const auto& [peer, end] : oplog.dag().vv())
    spans.push_back(IdSpan{peer, CounterSpan{0, end}});
  Bytes body;
  export_fast_updates_in_range(oplog, spans, body);
  return body;
}

void read_body(BlobMode mode, BytesView body) {
  OpLog oplog{SharedArena(), Configure()};
  auto status = decode_oplog(oplog, ParsedBlob{mode, body}, false);
  if (!status.ok()) return;
  const Bytes again = whole_body(oplog);
  OpLog other{SharedArena(), Configure()};
  auto reread = decode_oplog(other, ParsedBlob{BlobMode::kFastUpdates, again}, false);
  require(reread.ok(), "an accepted body writes again into a readable one");
  require(other.dag().vv() == oplog.dag().vv(), "the body written again reads to the same version");
}

void run(BytesView input) {
  auto [reader, bytes] = pick(input, 3);
  switch (reader) {
    case 0: {
      auto parsed = parse_blob_header(bytes);
      if (parsed.ok() &&
          (parsed->mode == BlobMode::kFastUpdates || parsed->mode == BlobMode::kFastSnapshot)) {
        read_body(parsed->mode, parsed->body);
      }
      return;
    }
    case 1:
      read_body(BlobMode::kFastUpdates, bytes);
      return;
    default:
      read_body(BlobMode::kFastSnapshot, bytes);
      return;
  }
}

// A mode-3 body around `section`: no state ("E"), no shallow root.
Bytes snapshot_body(const Bytes& section) {
  ByteWriter w;
  w.u32_le(static_cast<uint32_t>(section.size()));
  w.raw(section);
  w.u32_le(1);
  w.u8('E');
  w.u32_le(0);
  return w.take();
}

std::vector<Bytes> seeds() {
  OpLog oplog{SharedArena(), Configure()};
  fill_sample_history(oplog);
  const Bytes body = whole_body(oplog);
  Bytes partial;
  const IdSpan spans[] = {IdSpan{1, CounterSpan{1, 4}}, IdSpan{3, CounterSpan{2, 0}}};
  export_fast_updates_in_range(oplog, spans, partial);
  const Bytes snapshot =
      snapshot_body(oplog.change_store().encode_all(oplog.dag().vv(), oplog.dag().frontiers()));
  auto blob = [](BlobMode mode, const Bytes& b) {
    return encode_with_capacity(mode, kBlobHeaderSize,
                                [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                  out.insert(out.end(), b.begin(), b.end());
                                  return {};
                                })
        .value();
  };
  return {
      with_selector(0, blob(BlobMode::kFastUpdates, body)),
      with_selector(0, blob(BlobMode::kFastUpdates, {})),
      with_selector(1, body),
      with_selector(1, partial),
      with_selector(2, Bytes{4, 0, 0, 0, 1, 2, 3, 4}),
      with_selector(2, snapshot),
      with_selector(0, blob(BlobMode::kFastSnapshot, snapshot)),
  };
}

TESSAVANT_FUZZ_TARGET(update_blob, run, seeds);

}  // namespace update_blob_fuzz_local
}  // namespace

}  // namespace quom::fuzz
