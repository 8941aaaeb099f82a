// The engine's errors.
//
//   Result<ID, QuomError> f() { return err(QuomError::OutOfBound{5, 3, "x"}); }
//   to_string(f().error());  // "Index out of bound. The given pos is 5, but the length is 3. x"
//   debug_string(f().error());  // "OutOfBound { pos: 5, len: 3, info: \"x\" }"
//
// QuomError is one tagged union (`variant`) of one payload struct per kind of failure, each with a
// fixed message (its text form). QuomEncodeError is the narrower error of exporting; QuomTreeError
// that of moves in movable trees, which QuomError wraps. Errors own their texts and are returned,
// never printed, by the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"

namespace quom {

struct ContainerID;
struct QuomEncodeError;

struct QuomTreeError {
  struct CyclicMoveError {
    friend bool operator==(const CyclicMoveError&, const CyclicMoveError&) = default;
  };
  struct InvalidParent {
    friend bool operator==(const InvalidParent&, const InvalidParent&) = default;
  };
  struct TreeNodeParentNotFound {
    TreeID id;
    friend bool operator==(const TreeNodeParentNotFound&, const TreeNodeParentNotFound&) = default;
  };
  struct TreeNodeNotExist {
    TreeID id;
    friend bool operator==(const TreeNodeNotExist&, const TreeNodeNotExist&) = default;
  };
  struct IndexOutOfBound {
    uint64_t len = 0;
    uint64_t index = 0;
    friend bool operator==(const IndexOutOfBound&, const IndexOutOfBound&) = default;
  };
  struct FractionalIndexNotEnabled {
    friend bool operator==(const FractionalIndexNotEnabled&,
                           const FractionalIndexNotEnabled&) = default;
  };
  struct TreeNodeDeletedOrNotExist {
    TreeID id;
    friend bool operator==(const TreeNodeDeletedOrNotExist&,
                           const TreeNodeDeletedOrNotExist&) = default;
  };

  using Variant =
      std::variant<CyclicMoveError, InvalidParent, TreeNodeParentNotFound, TreeNodeNotExist,
                   IndexOutOfBound, FractionalIndexNotEnabled, TreeNodeDeletedOrNotExist>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> QuomTreeError(T&& payload)
      : variant(std::forward<T>(payload)) {}
  QuomTreeError() = default;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(variant);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  friend bool operator==(const QuomTreeError&, const QuomTreeError&) = default;

  Variant variant;
};

struct QuomError {
  struct UnmatchedContext {
    uint64_t expected = 0;
    uint64_t found = 0;
    friend bool operator==(const UnmatchedContext&, const UnmatchedContext&) = default;
  };
  struct DecodeVersionVectorError {
    friend bool operator==(const DecodeVersionVectorError&,
                           const DecodeVersionVectorError&) = default;
  };
  struct DecodeError {
    std::string message;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
  };
  struct DecodeDataCorruptionError {
    friend bool operator==(const DecodeDataCorruptionError&,
                           const DecodeDataCorruptionError&) = default;
  };
  struct DecodeChecksumMismatchError {
    friend bool operator==(const DecodeChecksumMismatchError&,
                           const DecodeChecksumMismatchError&) = default;
  };
  struct IncompatibleFutureEncodingError {
    uint64_t version = 0;
    friend bool operator==(const IncompatibleFutureEncodingError&,
                           const IncompatibleFutureEncodingError&) = default;
  };
  struct JsError {
    std::string message;
    friend bool operator==(const JsError&, const JsError&) = default;
  };
  struct LockError {
    friend bool operator==(const LockError&, const LockError&) = default;
  };
  struct DuplicatedTransactionError {
    friend bool operator==(const DuplicatedTransactionError&,
                           const DuplicatedTransactionError&) = default;
  };
  struct NotFoundError {
    std::string message;
    friend bool operator==(const NotFoundError&, const NotFoundError&) = default;
  };
  struct TransactionError {
    std::string message;
    friend bool operator==(const TransactionError&, const TransactionError&) = default;
  };
  struct OutOfBound {
    uint64_t pos = 0;
    uint64_t len = 0;
    std::string info;
    friend bool operator==(const OutOfBound&, const OutOfBound&) = default;
  };
  struct UsedOpID {
    ID id;
    friend bool operator==(const UsedOpID&, const UsedOpID&) = default;
  };
  struct ConcurrentOpsWithSamePeerID {
    PeerID peer = 0;
    Counter last_counter = 0;
    Counter current = 0;
    friend bool operator==(const ConcurrentOpsWithSamePeerID&,
                           const ConcurrentOpsWithSamePeerID&) = default;
  };
  struct TreeError {
    QuomTreeError error;
    friend bool operator==(const TreeError&, const TreeError&) = default;
  };
  struct ArgErr {
    std::string message;
    friend bool operator==(const ArgErr&, const ArgErr&) = default;
  };
  struct AutoCommitNotStarted {
    friend bool operator==(const AutoCommitNotStarted&, const AutoCommitNotStarted&) = default;
  };
  struct StyleConfigMissing {
    InternalString key;
    friend bool operator==(const StyleConfigMissing&, const StyleConfigMissing&) = default;
  };
  struct Unknown {
    std::string message;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct FrontiersNotFound {
    ID id;
    friend bool operator==(const FrontiersNotFound&, const FrontiersNotFound&) = default;
  };
  struct ImportWhenInTxn {
    friend bool operator==(const ImportWhenInTxn&, const ImportWhenInTxn&) = default;
  };
  struct MisuseDetachedContainer {
    std::string method;
    friend bool operator==(const MisuseDetachedContainer&,
                           const MisuseDetachedContainer&) = default;
  };
  struct NotImplemented {
    std::string message;
    friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
  };
  struct ReattachAttachedContainer {
    friend bool operator==(const ReattachAttachedContainer&,
                           const ReattachAttachedContainer&) = default;
  };
  struct EditWhenDetached {
    friend bool operator==(const EditWhenDetached&, const EditWhenDetached&) = default;
  };
  struct UndoInvalidIdSpan {
    ID id;
    friend bool operator==(const UndoInvalidIdSpan&, const UndoInvalidIdSpan&) = default;
  };
  struct UndoWithDifferentPeerId {
    PeerID expected = 0;
    PeerID actual = 0;
    friend bool operator==(const UndoWithDifferentPeerId&,
                           const UndoWithDifferentPeerId&) = default;
  };
  struct UndoGroupAlreadyStarted {
    friend bool operator==(const UndoGroupAlreadyStarted&,
                           const UndoGroupAlreadyStarted&) = default;
  };
  struct InvalidJsonSchema {
    friend bool operator==(const InvalidJsonSchema&, const InvalidJsonSchema&) = default;
  };
  struct UTF8InUnicodeCodePoint {
    uint64_t pos = 0;
    friend bool operator==(const UTF8InUnicodeCodePoint&, const UTF8InUnicodeCodePoint&) = default;
  };
  struct UTF16InUnicodeCodePoint {
    uint64_t pos = 0;
    friend bool operator==(const UTF16InUnicodeCodePoint&,
                           const UTF16InUnicodeCodePoint&) = default;
  };
  struct EndIndexLessThanStartIndex {
    uint64_t start = 0;
    uint64_t end = 0;
    friend bool operator==(const EndIndexLessThanStartIndex&,
                           const EndIndexLessThanStartIndex&) = default;
  };
  struct InvalidRootContainerName {
    friend bool operator==(const InvalidRootContainerName&,
                           const InvalidRootContainerName&) = default;
  };
  struct ImportUpdatesThatDependsOnOutdatedVersion {
    friend bool operator==(const ImportUpdatesThatDependsOnOutdatedVersion&,
                           const ImportUpdatesThatDependsOnOutdatedVersion&) = default;
  };
  struct SwitchToVersionBeforeShallowRoot {
    friend bool operator==(const SwitchToVersionBeforeShallowRoot&,
                           const SwitchToVersionBeforeShallowRoot&) = default;
  };
  // The container id is boxed (shared, immutable) to keep QuomError small.
  struct ContainerDeleted {
    explicit ContainerDeleted(const ContainerID& container);
    std::shared_ptr<const ContainerID> container;
    friend bool operator==(const ContainerDeleted& a, const ContainerDeleted& b);
  };
  struct InvalidPeerID {
    friend bool operator==(const InvalidPeerID&, const InvalidPeerID&) = default;
  };
  struct ContainersNotFound {
    explicit ContainersNotFound(std::vector<ContainerID> containers);
    std::shared_ptr<const std::vector<ContainerID>> containers;
    friend bool operator==(const ContainersNotFound& a, const ContainersNotFound& b);
  };
  struct ImportUnsupportedEncodingMode {
    friend bool operator==(const ImportUnsupportedEncodingMode&,
                           const ImportUnsupportedEncodingMode&) = default;
  };

  // In declaration order; the order is not a wire number.
  using Variant = std::variant<
      UnmatchedContext, DecodeVersionVectorError, DecodeError, DecodeDataCorruptionError,
      DecodeChecksumMismatchError, IncompatibleFutureEncodingError, JsError, LockError,
      DuplicatedTransactionError, NotFoundError, TransactionError, OutOfBound, UsedOpID,
      ConcurrentOpsWithSamePeerID, TreeError, ArgErr, AutoCommitNotStarted, StyleConfigMissing,
      Unknown, FrontiersNotFound, ImportWhenInTxn, MisuseDetachedContainer, NotImplemented,
      ReattachAttachedContainer, EditWhenDetached, UndoInvalidIdSpan, UndoWithDifferentPeerId,
      UndoGroupAlreadyStarted, InvalidJsonSchema, UTF8InUnicodeCodePoint, UTF16InUnicodeCodePoint,
      EndIndexLessThanStartIndex, InvalidRootContainerName,
      ImportUpdatesThatDependsOnOutdatedVersion, SwitchToVersionBeforeShallowRoot, ContainerDeleted,
      InvalidPeerID, ContainersNotFound, ImportUnsupportedEncodingMode>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> QuomError(T&& payload)
      : variant(std::forward<T>(payload)) {}
  // A tree error becomes TreeError.
  QuomError(QuomTreeError e) : variant(TreeError{std::move(e)}) {}
  // Default: Unknown with an empty message (only so that Result<void, QuomError> can hold one).
  QuomError() : variant(Unknown{}) {}

  // The conversion of an export error: FrontiersNotFound(text) becomes NotFoundError(text),
  // DecodeError stays, InternalError becomes Unknown, the others Unknown carrying their message.
  static QuomError from(const QuomEncodeError& e);

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(variant);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  // The variant's name, such as "OutOfBound".
  std::string_view name() const;
  // The underlying cause: the wrapped tree error for TreeError, otherwise none.
  const QuomTreeError* source() const;

  friend bool operator==(const QuomError&, const QuomError&) = default;

  Variant variant;
};

struct QuomEncodeError {
  struct FrontiersNotFound {
    std::string message;
    friend bool operator==(const FrontiersNotFound&, const FrontiersNotFound&) = default;
  };
  struct ShallowSnapshotIncompatibleWithOldFormat {
    friend bool operator==(const ShallowSnapshotIncompatibleWithOldFormat&,
                           const ShallowSnapshotIncompatibleWithOldFormat&) = default;
  };
  struct UnknownContainer {
    friend bool operator==(const UnknownContainer&, const UnknownContainer&) = default;
  };
  struct DecodeError {
    std::string message;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
  };
  struct InternalError {
    std::string message;
    friend bool operator==(const InternalError&, const InternalError&) = default;
  };

  using Variant = std::variant<FrontiersNotFound, ShallowSnapshotIncompatibleWithOldFormat,
                               UnknownContainer, DecodeError, InternalError>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> QuomEncodeError(T&& payload)
      : variant(std::forward<T>(payload)) {}
  QuomEncodeError() : variant(InternalError{}) {}

  // DecodeError stays, NotFoundError(text) becomes FrontiersNotFound(text), Unknown becomes
  // InternalError, FrontiersNotFound(id) becomes FrontiersNotFound carrying "counter@peer", every
  // other variant InternalError carrying that error's message.
  static QuomEncodeError from(const QuomError& e);

  // InternalError carrying format_internal_error_message(message, where).
  static QuomEncodeError internal(std::string_view message, const std::source_location& where =
                                                                std::source_location::current());

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(variant);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  friend bool operator==(const QuomEncodeError&, const QuomEncodeError&) = default;

  Variant variant;
};

// "<message> at <file>:<line>:<column>". (No backtrace is captured on this platform, so the
// "\nBacktrace:\n" tail never appears.)
std::string format_internal_error_message(
    std::string_view message, const std::source_location& where = std::source_location::current());

// QuomError::Unknown carrying format_internal_error_message at the caller's location, for broken
// internal invariants that can be reported.
QuomError internal_error(std::string_view message,
                         const std::source_location& where = std::source_location::current());

// Text forms (the fixed messages) and debug forms (variant name and fields).
std::string to_string(const QuomError& e);
std::string to_string(const QuomEncodeError& e);
std::string to_string(const QuomTreeError& e);
std::string debug_string(const QuomError& e);
std::string debug_string(const QuomEncodeError& e);
std::string debug_string(const QuomTreeError& e);

// Stream output is the message; test printing (PrintTo) shows the debug form.
std::ostream& operator<<(std::ostream& os, const QuomError& e);
std::ostream& operator<<(std::ostream& os, const QuomEncodeError& e);
std::ostream& operator<<(std::ostream& os, const QuomTreeError& e);
void PrintTo(const QuomError& e, std::ostream* os);
void PrintTo(const QuomEncodeError& e, std::ostream* os);
void PrintTo(const QuomTreeError& e, std::ostream* os);

}  // namespace quom
