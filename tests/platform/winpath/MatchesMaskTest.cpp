/*
 * Checks how platform::MatchesMask fits file names to Windows wildcard masks. One parameterised
 * test makes the call and compares the answer; the rules themselves stand in the tables, grouped
 * by kind: plain text, stars, question marks, a dot before a star, trailing dots and spaces, and
 * long masks full of stars. Rows share no state, so a new case is a new row in its table.
 * Characters beyond ASCII are written as UTF-8 bytes.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"

namespace {

struct MaskCase {
    const char* label;
    std::string name;
    std::string mask;
    bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MaskCase. A row is then shown by its label and not as the raw bytes of the struct.
void PrintTo(const MaskCase& row, std::ostream* out) {
    *out << row.label;
}

class MatchesMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MatchesMaskTest, MatchesAsWindowsWildcards) {
    const MaskCase& row = GetParam();
    EXPECT_EQ(platform::MatchesMask(row.name, row.mask), row.matches)
        << '"' << row.name << "\" against \"" << row.mask << '"';
}

// Case folding stops at ASCII: C3 A4 and C3 84, the small and the capital A with diaeresis in
// UTF-8, stay different. An empty mask matches nothing, not even an empty name.
INSTANTIATE_TEST_SUITE_P(
    Literals, MatchesMaskTest,
    ::testing::Values(MaskCase{"same", "Logo.sys", "Logo.sys", true},
                      MaskCase{"ascii_case_folds", "logo.SYS", "LOGO.sys", true},
                      MaskCase{"shorter_name", "Logo.sy", "Logo.sys", false},
                      MaskCase{"longer_name", "Logo.sys1", "Logo.sys", false},
                      MaskCase{"brackets_are_plain", "[a].sys", "[a].sys", true},
                      MaskCase{"other_letters_do_not_fold", "\xC3\xA4.sys", "\xC3\x84.sys", false},
                      MaskCase{"empty_mask", "Logo.sys", "", false},
                      MaskCase{"empty_mask_empty_name", "", "", false}));

// What follows the last star must reach the end of the name: "*.tar" leaves ".gz" over in
// "x.tar.gz" and fails. For "aaab" against "*ab" the star has to grow to "aa" before "ab" fits.
// The lone C3 begins a two-byte character that is never completed; the star takes it as it is, and
// the ending after it is still found.
INSTANTIATE_TEST_SUITE_P(
    Star, MatchesMaskTest,
    ::testing::Values(MaskCase{"alone", "Logo.sys", "*", true},
                      MaskCase{"extension", "LOGOW.SYS", "*.sys", true},
                      MaskCase{"other_extension", "Logo.bmp", "*.sys", false},
                      MaskCase{"empty_run", "Logo.sys", "Logo*.sys", true},
                      MaskCase{"inner_run", "Logo-start.sys", "Logo*.sys", true},
                      MaskCase{"last_dot_counts", "x.tar.gz", "*.gz", true},
                      MaskCase{"earlier_dot_not_enough", "x.tar.gz", "*.tar", false},
                      MaskCase{"several", "abXcdYef", "ab*cd*ef", true},
                      MaskCase{"several_missing_part", "abXcdYe", "ab*cd*ef", false},
                      MaskCase{"backtracking", "aaab", "*ab", true},
                      MaskCase{"doubled", "Logo.sys", "**.sys", true},
                      MaskCase{"ending_folds", "SUNSET.BmP", "*.bmp", true},
                      MaskCase{"ending_is_the_whole_name", ".bmp", "*.bmp", true},
                      MaskCase{"ending_longer_than_the_name", "bmp", "*.bmp", false},
                      MaskCase{"ending_inside_the_name", "a.bmp.txt", "*.bmp", false},
                      MaskCase{"ending_after_a_two_byte_character", "\xC3\xA9.bmp", "*.bmp", true},
                      MaskCase{"ending_after_a_cut_sequence", "\xC3.bmp", "*.bmp", true},
                      MaskCase{"other_letters_of_an_ending_do_not_fold", "x\xC3\xA4.sys",
                               "*\xC3\x84.sys", false}));

INSTANTIATE_TEST_SUITE_P(
    QuestionMark, MatchesMaskTest,
    ::testing::Values(MaskCase{"one_character", "Logo1.sys", "Logo?.sys", true},
                      MaskCase{"not_two", "Logo12.sys", "Logo?.sys", false},
                      MaskCase{"not_none", "Logo.sys", "Logo?.sys", false},
                      MaskCase{"before_star", "ac", "a?*c", false},
                      MaskCase{"two_byte_character", "\xC3\xA9.sys", "?.sys", true},
                      MaskCase{"three_byte_characters", "\xE6\x97\xA5\xE6\x9C\xAC", "??", true},
                      MaskCase{"four_byte_character", "\xF0\x9F\x98\x80", "?", true},
                      MaskCase{"invalid_byte_is_one", "\xFF\xFE", "??", true},
                      MaskCase{"cut_sequence_is_bytes", "\xC3", "?", true}));

// A closing ".*" also accepts a name with no dot, so "README.*" takes README itself, though not
// READMEX. Before other text the dot stays required: "Logo.s*" refuses "Logosys".
INSTANTIATE_TEST_SUITE_P(
    DotStar, MatchesMaskTest,
    ::testing::Values(MaskCase{"every_name", "Logo.sys", "*.*", true},
                      MaskCase{"name_without_dot", "README", "*.*", true},
                      MaskCase{"dot_name", ".profile", "*.*", true},
                      MaskCase{"stem_without_extension", "README", "README.*", true},
                      MaskCase{"stem_with_extension", "readme.txt", "README.*", true},
                      MaskCase{"other_stem", "READMEX", "README.*", false},
                      MaskCase{"dot_needed_elsewhere", "Logosys", "Logo.s*", false}));

// The mask is the last name of a path: its trailing dots and spaces go. Dots among them after
// a stem without a dot ask for names without an extension.
INSTANTIATE_TEST_SUITE_P(
    TrailingDotsAndSpaces, MatchesMaskTest,
    ::testing::Values(MaskCase{"dot_after_a_plain_name", "noext", "noext.", true},
                      MaskCase{"dot_after_a_plain_name_other_case", "NoExt", "noext.", true},
                      MaskCase{"dot_asks_for_no_extension", "noext.txt", "noext.", false},
                      MaskCase{"space", "a.bmp", "a.bmp ", true},
                      MaskCase{"space_keeps_the_extension", "a.bmpx", "a.bmp ", false},
                      MaskCase{"dot_after_an_extension", "x.bmp", "*.bmp.", true},
                      MaskCase{"dots_and_spaces_after_an_extension", "x.bmp", "*.bmp . .", true},
                      MaskCase{"star_dot_star_dot", "x.bmp", "*.*.", true},
                      MaskCase{"star_dot_takes_a_name_without_dot", "README", "*.", true},
                      MaskCase{"star_dot_leaves_an_extension", "readme.txt", "*.", false},
                      MaskCase{"star_dot_leaves_a_dot_name", ".profile", "*.", false},
                      MaskCase{"star_dot_takes_dot_dot", "..", "*.", true},
                      MaskCase{"star_dot_space", "README", "*. ", true},
                      MaskCase{"stem_star_dot", "abcdef", "abc*.", true},
                      MaskCase{"stem_star_dot_leaves_an_extension", "abc.def", "abc*.", false},
                      MaskCase{"question_mark_dot", "a", "?.", true},
                      MaskCase{"only_dots_and_spaces", "x", ". .", false},
                      MaskCase{"only_spaces", "x", "  ", false}));

// "*a*a...*a*b", 256 characters: a mask list may run to 255 characters, and a matcher that tries
// every way of splitting the name between the stars would not come back from it.
std::string AlternatingStars() {
    std::string mask;
    // Each round adds two characters, so the loop ends at exactly 254 after 127 pairs; the closing
    // "*b" brings the mask to 256.
    while (mask.size() < 254)
        mask += "*a";
    return mask + "*b";
}

// The first name has no b, so every way of placing the 127 "*a" pairs fails, but only at the very
// end. In the last row 255 question marks take 255 of the 300 letters and the star takes the other
// 45.
INSTANTIATE_TEST_SUITE_P(ManyStars, MatchesMaskTest,
                         ::testing::Values(MaskCase{"no_match", std::string(254, 'a') + "c",
                                                    AlternatingStars(), false},
                                           MaskCase{"match_at_the_end", std::string(254, 'a') + "b",
                                                    AlternatingStars(), true},
                                           MaskCase{"question_marks", std::string(300, 'a'),
                                                    std::string(255, '?') + "*", true}));

} // namespace
