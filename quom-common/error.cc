#include "quom-common/error.h"

#include <fmt/core.h>

#include "quom-common/container_id.h"
#include "quom-common/text_helpers.h"

namespace quom {

using E = QuomError;
using T = QuomTreeError;
using X = QuomEncodeError;

namespace {

// Debug form of one field value.
std::string field(uint64_t v) {
  return std::to_string(v);
}
std::string field(int32_t v) {
  return std::to_string(v);
}
std::string field(const std::string& v) {
  return quote_escaped(v);
}
std::string field(const ID& v) {
  return debug_string(v);
}
std::string field(const TreeID& v) {
  return debug_string(v);
}
std::string field(const InternalString& v) {
  return debug_string(v);
}
std::string field(const QuomTreeError& v) {
  return debug_string(v);
}
std::string field(const ContainerID& v) {
  return debug_string(v);
}
std::string field(const std::vector<ContainerID>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(v[i]);
  }
  return out + "]";
}

std::string tuple(std::string_view name, const std::string& value) {
  return fmt::format("{}({})", name, value);
}
// A record form from name and "field: value" pairs already formatted.
template <class... Fields>
std::string record(std::string_view name, const Fields&... fields) {
  std::string out(name);
  out += " { ";
  bool first = true;
  ((out += (first ? "" : ", "), out += fields, first = false), ...);
  return out + " }";
}
template <class V>
std::string named(std::string_view name, const V& value) {
  return fmt::format("{}: {}", name, field(value));
}

// Per-variant name, message and debug form. Unit variants use the generic fallbacks below.
struct Info {
  std::string_view name;
  std::string message;
  std::string debug;  // empty: the name alone
};

Info info(const E::UnmatchedContext& e) {
  return {"UnmatchedContext",
          fmt::format("Context's client_id({}) does not match Container's client_id({})", e.found,
                      e.expected),
          record("UnmatchedContext", named("expected", e.expected), named("found", e.found))};
}
Info info(const E::DecodeVersionVectorError&) {
  return {"DecodeVersionVectorError",
          "Decode error: Version vector error. Please provide correct version.",
          {}};
}
Info info(const E::DecodeError& e) {
  return {"DecodeError", fmt::format("Decode error: ({})", e.message),
          tuple("DecodeError", field(e.message))};
}
Info info(const E::DecodeDataCorruptionError&) {
  return {"DecodeDataCorruptionError",
          "Decode error: The data is either corrupted or originates from an older version that is "
          "incompatible due to a breaking change.",
          {}};
}
Info info(const E::DecodeChecksumMismatchError&) {
  return {
      "DecodeChecksumMismatchError", "Decode error: Checksum mismatch. The data is corrupted.", {}};
}
Info info(const E::IncompatibleFutureEncodingError& e) {
  return {"IncompatibleFutureEncodingError",
          fmt::format("Decode error: Encoding version \"{}\" is incompatible. Quom's encoding is "
                      "backward compatible but not forward compatible. Please upgrade the version "
                      "of Quom to support this version of the exported data.",
                      e.version),
          tuple("IncompatibleFutureEncodingError", field(e.version))};
}
Info info(const E::JsError& e) {
  return {"JsError", fmt::format("Js error ({})", e.message), tuple("JsError", field(e.message))};
}
Info info(const E::LockError&) {
  return {"LockError", "Cannot get lock or the lock is poisoned", {}};
}
Info info(const E::DuplicatedTransactionError&) {
  return {
      "DuplicatedTransactionError", "Each AppState can only have one transaction at a time", {}};
}
Info info(const E::NotFoundError& e) {
  return {"NotFoundError", fmt::format("Cannot find ({})", e.message),
          tuple("NotFoundError", field(e.message))};
}
Info info(const E::TransactionError& e) {
  return {"TransactionError", fmt::format("Transaction error ({})", e.message),
          tuple("TransactionError", field(e.message))};
}
Info info(const E::OutOfBound& e) {
  return {"OutOfBound",
          fmt::format("Index out of bound. The given pos is {}, but the length is {}. {}", e.pos,
                      e.len, e.info),
          record("OutOfBound", named("pos", e.pos), named("len", e.len), named("info", e.info))};
}
Info info(const E::UsedOpID& e) {
  return {"UsedOpID",
          fmt::format("Every op id should be unique. ID {} has been used. You should use a new "
                      "PeerID to edit the content. ",
                      to_string(e.id)),
          record("UsedOpID", named("id", e.id))};
}
Info info(const E::ConcurrentOpsWithSamePeerID& e) {
  return {"ConcurrentOpsWithSamePeerID",
          fmt::format("Concurrent ops with the same peer id is not allowed. PeerID: {}, "
                      "LastCounter: {}, CurrentCounter: {}",
                      e.peer, e.last_counter, e.current),
          record("ConcurrentOpsWithSamePeerID", named("peer", e.peer),
                 named("last_counter", e.last_counter), named("current", e.current))};
}
Info info(const E::TreeError& e) {
  return {"TreeError", "Movable Tree Error: " + to_string(e.error),
          tuple("TreeError", field(e.error))};
}
Info info(const E::ArgErr& e) {
  return {"ArgErr", fmt::format("Invalid argument ({})", e.message),
          tuple("ArgErr", field(e.message))};
}
Info info(const E::AutoCommitNotStarted&) {
  return {"AutoCommitNotStarted",
          "Auto commit has not started. The doc is readonly when detached and detached editing is "
          "not enabled.",
          {}};
}
Info info(const E::StyleConfigMissing& e) {
  return {"StyleConfigMissing",
          fmt::format("Style configuration missing for \"({})\". Please provide the style "
                      "configuration using `configTextStyle` on your Quom doc.",
                      debug_string(e.key)),
          tuple("StyleConfigMissing", field(e.key))};
}
Info info(const E::Unknown& e) {
  return {"Unknown", fmt::format("Unknown Error ({})", e.message),
          tuple("Unknown", field(e.message))};
}
Info info(const E::FrontiersNotFound& e) {
  return {"FrontiersNotFound",
          fmt::format("The given ID ({}) is not contained by the doc", to_string(e.id)),
          tuple("FrontiersNotFound", field(e.id))};
}
Info info(const E::ImportWhenInTxn&) {
  return {"ImportWhenInTxn", "Cannot import when the doc is in a transaction", {}};
}
Info info(const E::MisuseDetachedContainer& e) {
  return {"MisuseDetachedContainer",
          fmt::format("The given method ({}) is not allowed when the container is detached. You "
                      "should insert the container to the doc first.",
                      e.method),
          record("MisuseDetachedContainer", named("method", e.method))};
}
Info info(const E::NotImplemented& e) {
  return {"NotImplemented", fmt::format("Not implemented: {}", e.message),
          tuple("NotImplemented", field(e.message))};
}
Info info(const E::ReattachAttachedContainer&) {
  return {"ReattachAttachedContainer", "Reattach a container that is already attached", {}};
}
Info info(const E::EditWhenDetached&) {
  return {"EditWhenDetached", "Edit is not allowed when the doc is in the detached mode.", {}};
}
Info info(const E::UndoInvalidIdSpan& e) {
  return {"UndoInvalidIdSpan",
          fmt::format("The given ID ({}) is not contained by the doc", to_string(e.id)),
          tuple("UndoInvalidIdSpan", field(e.id))};
}
Info info(const E::UndoWithDifferentPeerId& e) {
  return {
      "UndoWithDifferentPeerId",
      fmt::format("PeerID cannot be changed. Expected: {}, Actual: {}", e.expected, e.actual),
      record("UndoWithDifferentPeerId", named("expected", e.expected), named("actual", e.actual))};
}
Info info(const E::UndoGroupAlreadyStarted&) {
  return {"UndoGroupAlreadyStarted",
          "There is already an active undo group, call `group_end` first",
          {}};
}
Info info(const E::InvalidJsonSchema&) {
  return {"InvalidJsonSchema", "There is no active undo group, call `group_start` first", {}};
}
Info info(const E::UTF8InUnicodeCodePoint& e) {
  return {"UTF8InUnicodeCodePoint",
          "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode",
          record("UTF8InUnicodeCodePoint", named("pos", e.pos))};
}
Info info(const E::UTF16InUnicodeCodePoint& e) {
  return {"UTF16InUnicodeCodePoint",
          "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode",
          record("UTF16InUnicodeCodePoint", named("pos", e.pos))};
}
Info info(const E::EndIndexLessThanStartIndex& e) {
  return {"EndIndexLessThanStartIndex", "The end index cannot be less than the start index",
          record("EndIndexLessThanStartIndex", named("start", e.start), named("end", e.end))};
}
Info info(const E::InvalidRootContainerName&) {
  return {
      "InvalidRootContainerName", "Invalid root container name! Don't include '/' or '\\0'", {}};
}
Info info(const E::ImportUpdatesThatDependsOnOutdatedVersion&) {
  return {"ImportUpdatesThatDependsOnOutdatedVersion",
          "Import Failed: The dependencies of the importing updates are not included in the "
          "shallow history of the doc.",
          {}};
}
Info info(const E::SwitchToVersionBeforeShallowRoot&) {
  return {"SwitchToVersionBeforeShallowRoot",
          "You cannot switch a document to a version before the shallow history's start version.",
          {}};
}
Info info(const E::ContainerDeleted& e) {
  return {"ContainerDeleted",
          fmt::format("The container {} is deleted. You cannot apply the op on a deleted "
                      "container.",
                      to_string(*e.container)),
          record("ContainerDeleted", named("container", *e.container))};
}
Info info(const E::InvalidPeerID&) {
  return {"InvalidPeerID",
          "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value",
          {}};
}
Info info(const E::ContainersNotFound& e) {
  return {"ContainersNotFound",
          fmt::format("The containers {} are not found in the doc", field(*e.containers)),
          record("ContainersNotFound", named("containers", *e.containers))};
}
Info info(const E::ImportUnsupportedEncodingMode&) {
  return {"ImportUnsupportedEncodingMode", "Import failed: Deprecated encoding mode", {}};
}

Info info(const T::CyclicMoveError&) {
  return {"CyclicMoveError", "`Cycle move` occurs when moving tree nodes.", {}};
}
Info info(const T::InvalidParent&) {
  return {"InvalidParent", "The provided parent id is invalid", {}};
}
Info info(const T::TreeNodeParentNotFound& e) {
  return {"TreeNodeParentNotFound", "The parent of tree node is not found " + debug_string(e.id),
          tuple("TreeNodeParentNotFound", field(e.id))};
}
Info info(const T::TreeNodeNotExist& e) {
  return {"TreeNodeNotExist", fmt::format("TreeID {} doesn't exist", debug_string(e.id)),
          tuple("TreeNodeNotExist", field(e.id))};
}
Info info(const T::IndexOutOfBound& e) {
  return {"IndexOutOfBound",
          fmt::format("The index({}) should be <= the length of children ({})", e.index, e.len),
          record("IndexOutOfBound", named("len", e.len), named("index", e.index))};
}
Info info(const T::FractionalIndexNotEnabled&) {
  return {"FractionalIndexNotEnabled",
          "Fractional index is not enabled, you should enable it first by "
          "`QuomTree::set_enable_fractional_index`",
          {}};
}
Info info(const T::TreeNodeDeletedOrNotExist& e) {
  return {"TreeNodeDeletedOrNotExist",
          fmt::format("TreeID {} is deleted or does not exist", debug_string(e.id)),
          tuple("TreeNodeDeletedOrNotExist", field(e.id))};
}

Info info(const X::FrontiersNotFound& e) {
  return {"FrontiersNotFound", "The frontiers are not found in this doc: " + e.message,
          tuple("FrontiersNotFound", field(e.message))};
}
Info info(const X::ShallowSnapshotIncompatibleWithOldFormat&) {
  return {"ShallowSnapshotIncompatibleWithOldFormat",
          "Shallow snapshot incompatible with old snapshot format. Use new snapshot format or "
          "avoid shallow snapshots for storage.",
          {}};
}
Info info(const X::UnknownContainer&) {
  return {"UnknownContainer",
          "Cannot export shallow snapshot with unknown container type. Please upgrade the Quom "
          "version.",
          {}};
}
Info info(const X::DecodeError& e) {
  return {"DecodeError", fmt::format("Decode error: ({})", e.message),
          tuple("DecodeError", field(e.message))};
}
Info info(const X::InternalError& e) {
  return {"InternalError", "Export failed: " + e.message, tuple("InternalError", field(e.message))};
}

template <class V>
Info info_of(const V& variant) {
  return std::visit([](const auto& payload) { return info(payload); }, variant);
}
std::string debug_of(Info i) {
  return i.debug.empty() ? std::string(i.name) : std::move(i.debug);
}

}  // namespace

E::ContainerDeleted::ContainerDeleted(const ContainerID& c)
    : container(std::make_shared<const ContainerID>(c)) {}
bool operator==(const E::ContainerDeleted& a, const E::ContainerDeleted& b) {
  return *a.container == *b.container;
}
E::ContainersNotFound::ContainersNotFound(std::vector<ContainerID> c)
    : containers(std::make_shared<const std::vector<ContainerID>>(std::move(c))) {}
bool operator==(const E::ContainersNotFound& a, const E::ContainersNotFound& b) {
  return *a.containers == *b.containers;
}

std::string_view QuomError::name() const {
  return info_of(variant).name;
}

const QuomTreeError* QuomError::source() const {
  const TreeError* t = get_if<TreeError>();
  return t ? &t->error : nullptr;
}

QuomError QuomError::from(const QuomEncodeError& e) {
  if (auto* p = e.get_if<X::FrontiersNotFound>()) return NotFoundError{p->message};
  if (auto* p = e.get_if<X::DecodeError>()) return DecodeError{p->message};
  if (auto* p = e.get_if<X::InternalError>()) return Unknown{p->message};
  return Unknown{to_string(e)};
}

QuomEncodeError QuomEncodeError::from(const QuomError& e) {
  if (auto* p = e.get_if<E::DecodeError>()) return DecodeError{p->message};
  if (auto* p = e.get_if<E::NotFoundError>()) return FrontiersNotFound{p->message};
  if (auto* p = e.get_if<E::Unknown>()) return InternalError{p->message};
  if (auto* p = e.get_if<E::FrontiersNotFound>()) return FrontiersNotFound{to_string(p->id)};
  return InternalError{to_string(e)};
}

QuomEncodeError QuomEncodeError::internal(std::string_view message,
                                          const std::source_location& where) {
  return InternalError{format_internal_error_message(message, where)};
}

std::string format_internal_error_message(std::string_view message,
                                          const std::source_location& where) {
  return fmt::format("{} at {}:{}:{}", message, where.file_name(), where.line(), where.column());
}

QuomError internal_error(std::string_view message, const std::source_location& where) {
  return E::Unknown{format_internal_error_message(message, where)};
}

std::string to_string(const QuomError& e) {
  return info_of(e.variant).message;
}
std::string to_string(const QuomEncodeError& e) {
  return info_of(e.variant).message;
}
std::string to_string(const QuomTreeError& e) {
  return info_of(e.variant).message;
}
std::string debug_string(const QuomError& e) {
  return debug_of(info_of(e.variant));
}
std::string debug_string(const QuomEncodeError& e) {
  return debug_of(info_of(e.variant));
}
std::string debug_string(const QuomTreeError& e) {
  return debug_of(info_of(e.variant));
}

std::ostream& operator<<(std::ostream& os, const QuomError& e) {
  return os << to_string(e);
}
std::ostream& operator<<(std::ostream& os, const QuomEncodeError& e) {
  return os << to_string(e);
}
std::ostream& operator<<(std::ostream& os, const QuomTreeError& e) {
  return os << to_string(e);
}
void PrintTo(const QuomError& e, std::ostream* os) {
  *os << debug_string(e);
}
void PrintTo(const QuomEncodeError& e, std::ostream* os) {
  *os << debug_string(e);
}
void PrintTo(const QuomTreeError& e, std::ostream* os) {
  *os << debug_string(e);
}

}  // namespace quom
