#include "quom-common/error.h"

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"

namespace quom {
namespace {
namespace error_test_local {

using E = QuomError;
using T = QuomTreeError;
using X = QuomEncodeError;

struct Case {
  QuomError error;
  std::string_view message;
  std::string_view debug;
};

TEST(QuomError, EveryVariantPrintsItsMessageAndDebugForm) {
  const Case kCases[] = {
      {E::UnmatchedContext{1, 2}, "Context's client_id(2) does not match Container's client_id(1)",
       "UnmatchedContext { expected: 1, found: 2 }"},
      {E::DecodeVersionVectorError{},
       "Decode error: Version vector error. Please provide correct version.",
       "DecodeVersionVectorError"},
      {E::DecodeError{"bad \"x\""}, "Decode error: (bad \"x\")", "DecodeError(\"bad \\\"x\\\"\")"},
      {E::DecodeDataCorruptionError{},
       "Decode error: The data is either corrupted or originates from an older version that is "
       "incompatible due to a breaking change.",
       "DecodeDataCorruptionError"},
      {E::DecodeChecksumMismatchError{}, "Decode error: Checksum mismatch. The data is corrupted.",
       "DecodeChecksumMismatchError"},
      {E::IncompatibleFutureEncodingError{7},
       "Decode error: Encoding version \"7\" is incompatible. Quom's encoding is backward "
       "compatible but not forward compatible. Please upgrade the version of Quom to support this "
       "version of the exported data.",
       "IncompatibleFutureEncodingError(7)"},
      {E::JsError{"j"}, "Js error (j)", "JsError(\"j\")"},
      {E::LockError{}, "Cannot get lock or the lock is poisoned", "LockError"},
      {E::DuplicatedTransactionError{}, "Each AppState can only have one transaction at a time",
       "DuplicatedTransactionError"},
      {E::NotFoundError{"n"}, "Cannot find (n)", "NotFoundError(\"n\")"},
      {E::TransactionError{"t"}, "Transaction error (t)", "TransactionError(\"t\")"},
      {E::OutOfBound{5, 3, "x"}, "Index out of bound. The given pos is 5, but the length is 3. x",
       "OutOfBound { pos: 5, len: 3, info: \"x\" }"},
      {E::UsedOpID{{12, 3}},
       "Every op id should be unique. ID 3@12 has been used. You should use a new PeerID to edit "
       "the content. ",
       "UsedOpID { id: 3@12 }"},
      {E::ConcurrentOpsWithSamePeerID{9, -1, 4},
       "Concurrent ops with the same peer id is not allowed. PeerID: 9, LastCounter: -1, "
       "CurrentCounter: 4",
       "ConcurrentOpsWithSamePeerID { peer: 9, last_counter: -1, current: 4 }"},
      {E::TreeError{T::IndexOutOfBound{2, 4}},
       "Movable Tree Error: The index(4) should be <= the length of children (2)",
       "TreeError(IndexOutOfBound { len: 2, index: 4 })"},
      {E::ArgErr{"a"}, "Invalid argument (a)", "ArgErr(\"a\")"},
      {E::AutoCommitNotStarted{},
       "Auto commit has not started. The doc is readonly when detached and detached editing is "
       "not enabled.",
       "AutoCommitNotStarted"},
      {E::StyleConfigMissing{InternalString("bold")},
       "Style configuration missing for \"(InternalString(\"bold\"))\". Please provide the style "
       "configuration using `configTextStyle` on your Quom doc.",
       "StyleConfigMissing(InternalString(\"bold\"))"},
      {E::Unknown{"u"}, "Unknown Error (u)", "Unknown(\"u\")"},
      {E::FrontiersNotFound{{12, 3}}, "The given ID (3@12) is not contained by the doc",
       "FrontiersNotFound(3@12)"},
      {E::ImportWhenInTxn{}, "Cannot import when the doc is in a transaction", "ImportWhenInTxn"},
      {E::MisuseDetachedContainer{"insert"},
       "The given method (insert) is not allowed when the container is detached. You should "
       "insert the container to the doc first.",
       "MisuseDetachedContainer { method: \"insert\" }"},
      {E::NotImplemented{"x"}, "Not implemented: x", "NotImplemented(\"x\")"},
      {E::ReattachAttachedContainer{}, "Reattach a container that is already attached",
       "ReattachAttachedContainer"},
      {E::EditWhenDetached{}, "Edit is not allowed when the doc is in the detached mode.",
       "EditWhenDetached"},
      {E::UndoInvalidIdSpan{{12, 3}}, "The given ID (3@12) is not contained by the doc",
       "UndoInvalidIdSpan(3@12)"},
      {E::UndoWithDifferentPeerId{1, 2}, "PeerID cannot be changed. Expected: 1, Actual: 2",
       "UndoWithDifferentPeerId { expected: 1, actual: 2 }"},
      {E::UndoGroupAlreadyStarted{},
       "There is already an active undo group, call `group_end` first", "UndoGroupAlreadyStarted"},
      {E::InvalidJsonSchema{}, "There is no active undo group, call `group_start` first",
       "InvalidJsonSchema"},
      {E::UTF8InUnicodeCodePoint{3},
       "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode",
       "UTF8InUnicodeCodePoint { pos: 3 }"},
      {E::UTF16InUnicodeCodePoint{3},
       "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode",
       "UTF16InUnicodeCodePoint { pos: 3 }"},
      {E::EndIndexLessThanStartIndex{4, 2}, "The end index cannot be less than the start index",
       "EndIndexLessThanStartIndex { start: 4, end: 2 }"},
      {E::InvalidRootContainerName{}, "Invalid root container name! Don't include '/' or '\\0'",
       "InvalidRootContainerName"},
      {E::ImportUpdatesThatDependsOnOutdatedVersion{},
       "Import Failed: The dependencies of the importing updates are not included in the shallow "
       "history of the doc.",
       "ImportUpdatesThatDependsOnOutdatedVersion"},
      {E::SwitchToVersionBeforeShallowRoot{},
       "You cannot switch a document to a version before the shallow history's start version.",
       "SwitchToVersionBeforeShallowRoot"},
      {E::InvalidPeerID{},
       "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value",
       "InvalidPeerID"},
      {E::ImportUnsupportedEncodingMode{}, "Import failed: Deprecated encoding mode",
       "ImportUnsupportedEncodingMode"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(to_string(c.error), c.message);
    EXPECT_EQ(debug_string(c.error), c.debug);
    EXPECT_EQ(c.error.name(), c.debug.substr(0, c.error.name().size()));
  }
}

TEST(QuomTreeError, EveryVariantPrintsItsMessage) {
  struct TreeCase {
    QuomTreeError error;
    std::string_view message;
    std::string_view debug;
  };
  const TreeCase kCases[] = {
      {T::CyclicMoveError{}, "`Cycle move` occurs when moving tree nodes.", "CyclicMoveError"},
      {T::InvalidParent{}, "The provided parent id is invalid", "InvalidParent"},
      {T::TreeNodeParentNotFound{{12, 3}},
       "The parent of tree node is not found TreeID { peer: 12, counter: 3 }",
       "TreeNodeParentNotFound(TreeID { peer: 12, counter: 3 })"},
      {T::TreeNodeNotExist{{12, 3}}, "TreeID TreeID { peer: 12, counter: 3 } doesn't exist",
       "TreeNodeNotExist(TreeID { peer: 12, counter: 3 })"},
      {T::IndexOutOfBound{2, 4}, "The index(4) should be <= the length of children (2)",
       "IndexOutOfBound { len: 2, index: 4 }"},
      {T::FractionalIndexNotEnabled{},
       "Fractional index is not enabled, you should enable it first by "
       "`QuomTree::set_enable_fractional_index`",
       "FractionalIndexNotEnabled"},
      {T::TreeNodeDeletedOrNotExist{{1, -1}},
       "TreeID TreeID { peer: 1, counter: -1 } is deleted or does not exist",
       "TreeNodeDeletedOrNotExist(TreeID { peer: 1, counter: -1 })"},
  };
  for (const TreeCase& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(to_string(c.error), c.message);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(QuomEncodeError, EveryVariantPrintsItsMessage) {
  struct EncodeCase {
    QuomEncodeError error;
    std::string_view message;
    std::string_view debug;
  };
  const EncodeCase kCases[] = {
      {X::FrontiersNotFound{"3@12"}, "The frontiers are not found in this doc: 3@12",
       "FrontiersNotFound(\"3@12\")"},
      {X::ShallowSnapshotIncompatibleWithOldFormat{},
       "Shallow snapshot incompatible with old snapshot format. Use new snapshot format or avoid "
       "shallow snapshots for storage.",
       "ShallowSnapshotIncompatibleWithOldFormat"},
      {X::UnknownContainer{},
       "Cannot export shallow snapshot with unknown container type. Please upgrade the Quom "
       "version.",
       "UnknownContainer"},
      {X::DecodeError{"d"}, "Decode error: (d)", "DecodeError(\"d\")"},
      {X::InternalError{"i"}, "Export failed: i", "InternalError(\"i\")"},
  };
  for (const EncodeCase& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(to_string(c.error), c.message);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(QuomError, SameIdSameTextForUndoAndFrontiers) {
  EXPECT_EQ(to_string(E::UndoInvalidIdSpan{{4, 5}}), to_string(E::FrontiersNotFound{{4, 5}}));
  EXPECT_NE(QuomError(E::UndoInvalidIdSpan{{4, 5}}), QuomError(E::FrontiersNotFound{{4, 5}}));
}

TEST(QuomError, SourceIsTheTreeErrorOnly) {
  QuomError tree = QuomTreeError(T::InvalidParent{});
  ASSERT_NE(tree.source(), nullptr);
  EXPECT_EQ(*tree.source(), QuomTreeError(T::InvalidParent{}));
  EXPECT_TRUE(tree.is<E::TreeError>());
  EXPECT_EQ(QuomError(E::LockError{}).source(), nullptr);
}

TEST(QuomError, ConversionsWithEncodeError) {
  struct ToEncode {
    QuomError from;
    QuomEncodeError to;
  };
  const ToEncode kToEncode[] = {
      {E::DecodeError{"d"}, X::DecodeError{"d"}},
      {E::NotFoundError{"n"}, X::FrontiersNotFound{"n"}},
      {E::Unknown{"u"}, X::InternalError{"u"}},
      {E::FrontiersNotFound{{12, 3}}, X::FrontiersNotFound{"3@12"}},
      {E::LockError{}, X::InternalError{"Cannot get lock or the lock is poisoned"}},
  };
  for (const ToEncode& c : kToEncode) {
    SCOPED_TRACE(debug_string(c.from));
    EXPECT_EQ(QuomEncodeError::from(c.from), c.to);
  }
  struct FromEncode {
    QuomEncodeError from;
    QuomError to;
  };
  const FromEncode kFromEncode[] = {
      {X::FrontiersNotFound{"f"}, E::NotFoundError{"f"}},
      {X::DecodeError{"d"}, E::DecodeError{"d"}},
      {X::InternalError{"i"}, E::Unknown{"i"}},
      {X::UnknownContainer{},
       E::Unknown{"Cannot export shallow snapshot with unknown container type. Please upgrade the "
                  "Quom version."}},
      {X::ShallowSnapshotIncompatibleWithOldFormat{},
       E::Unknown{"Shallow snapshot incompatible with old snapshot format. Use new snapshot format "
                  "or avoid shallow snapshots for storage."}},
  };
  for (const FromEncode& c : kFromEncode) {
    SCOPED_TRACE(debug_string(c.from));
    EXPECT_EQ(QuomError::from(c.from), c.to);
  }
  // There and back: FrontiersNotFound(id) comes home as NotFoundError("counter@peer").
  EXPECT_EQ(QuomError::from(QuomEncodeError::from(E::FrontiersNotFound{{12, 3}})),
            QuomError(E::NotFoundError{"3@12"}));
}

TEST(QuomError, InternalMessagesNameTheirSourceLocation) {
  auto here = std::source_location::current();
  std::string text = format_internal_error_message("broken", here);
  EXPECT_EQ(text, std::string("broken at ") + here.file_name() + ":" + std::to_string(here.line()) +
                      ":" + std::to_string(here.column()));
  QuomEncodeError e = QuomEncodeError::internal("bad state");
  ASSERT_TRUE(e.is<X::InternalError>());
  EXPECT_TRUE(e.get_if<X::InternalError>()->message.starts_with("bad state at "));
  EXPECT_NE(e.get_if<X::InternalError>()->message.find("error_test.cc:"), std::string::npos);
  QuomError u = internal_error("oops");
  EXPECT_TRUE(u.get_if<E::Unknown>()->message.starts_with("oops at "));
}

TEST(QuomError, WorksWithResultMatchers) {
  Result<int, QuomError> r = err(E::ArgErr{"negative"});
  EXPECT_THAT(r, ::quom::testing::IsErr(QuomError(E::ArgErr{"negative"})));
  EXPECT_EQ(::testing::PrintToString(QuomError(E::ArgErr{"negative"})), "ArgErr(\"negative\")");
}

}  // namespace error_test_local
}  // namespace
}  // namespace quom
