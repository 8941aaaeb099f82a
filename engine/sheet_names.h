// Sheet names: the rule a workbook source holds its sheets to, and the names sheets go by when the
// stored ones break it.
//
// A name is good when, trimmed of white space, it has 1 to 31 Unicode scalar values and none of
// []:*?/\; two names clash when their full Unicode lower-case forms are equal. Editors store
// names without this rule (two editors apart may each add "Sheet2", another may store 40
// characters), so every reader of the model takes the names from sheet::unique_names:
//
//   sheet::unique_names({"Sheet2", "Sheet2", "q1/q2"});   // {"Sheet2", "Sheet2 (2)", "q1_q2"}
//
// The names are a function of the stored ones in sheet order alone, so every replica of a
// workbook shows the same names and the source written of them always reads back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessavant::engine::sheet {

inline constexpr size_t kMaxNameLength = 31;  // in Unicode scalar values

// `text` without the Unicode white space at its ends. REQUIRES: `text` is UTF-8.
std::string trimmed(std::string_view text);

// The full Unicode lower-case form of `name` (root locale), which two sheets may not share.
std::u16string lower_case(std::string_view name);

// Whether a trimmed UTF-8 name has 1 to 31 scalar values and none of []:*?/\.
bool is_good_name(std::string_view name);

// The names of sheets stored with `names`, in sheet order: a stored name that is good (trimmed,
// and as UTF-8) and clashes with no earlier sheet's is kept as stored. Every other sheet, in
// order, takes the first good name that clashes with no kept or earlier given one: its trimmed
// name with each byte that is no UTF-8 made U+FFFD and each of []:*?/\ made "_", "Sheet" when
// that is empty, cut to 31 scalar values; then that followed by " (2)", " (3)", ..., cut so that
// the whole stays within 31. Cost: linear in the names' length, with one lower-casing of each.
std::vector<std::string> unique_names(const std::vector<std::string_view>& names);

}  // namespace tessavant::engine::sheet
