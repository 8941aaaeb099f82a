// Peer ids of new documents and renewals: eight bytes of the system's secure random source.
//
//   PeerID peer = draw_peer_id();
//   set_peer_id_source_for_test([n = 0]() mutable { return PeerID(++n); });  // 1, 2, 3, ...
//   set_peer_id_source_for_test(nullptr);                                   // random again
#pragma once

#include <functional>

#include "quom-common/id.h"

namespace quom {

// A random peer id. A failing random source stops the process: a document cannot be given an id
// that others could share.
PeerID draw_peer_id();

// Makes every later draw of this process come from `source` instead, so that tests get
// reproducible ids and changes; an empty function restores the random source.
void set_peer_id_source_for_test(std::function<PeerID()> source);

}  // namespace quom
