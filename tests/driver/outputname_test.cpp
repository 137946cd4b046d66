/*
 * Checks how a TOutputPattern turns a record, its number and the record count into a file name.
 * Patterns are parsed for fields in braces, while Literal and Numbered take their text as it
 * stands. Record values pass through the same kind of cleaning that SafeFileNamePart is tested
 * for, so a value cannot add a directory.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/merge.h"

namespace quillet {
namespace {

TEST(OutputPattern, NumbersArePaddedToTheCountAndKeysMadeSafe) {
  TRecord r;
  r.Values = {{"Surname", "Voss/berg"}, {"city", "..hidden"}, {"surname", "Olsby"}};
  TOutputPattern p("letters/{n}-{SURNAME}-{city}.pdf");
  EXPECT_TRUE(p.HasFields());
  // {n} is the record's number and not a key, and keys keep the pattern's spelling although they
  // match in any case.
  EXPECT_EQ(p.Keys(), (std::vector<std::string>{"SURNAME", "city"}));
  // The last value of a key counts, as it fills the placeholder.
  EXPECT_EQ(p.Expand(r, 7, 10000), "letters/00007-Olsby-_.hidden.pdf");
  EXPECT_EQ(p.Expand(r, 12, 12), "letters/12-Olsby-_.hidden.pdf");
  EXPECT_FALSE(TOutputPattern("all.pdf").HasFields());
  EXPECT_EQ(TOutputPattern("all.pdf").Expand(r, 1, 1), "all.pdf");
}

TEST(OutputPattern, NamesMadeFromTheTemplateKeepItsBraces) {
  TRecord r;
  r.Values = {{"n", "value"}};
  EXPECT_EQ(TOutputPattern::Literal("x{1}/a{b}.pdf").Expand(r, 3, 10), "x{1}/a{b}.pdf");
  TOutputPattern numbered = TOutputPattern::Numbered("x{1}/a{b}-", ".pdf");
  EXPECT_TRUE(numbered.HasFields());
  EXPECT_TRUE(numbered.Keys().empty());
  // The count 10 has two digits, so 3 becomes "03"; the record's own value for "n" is not used.
  EXPECT_EQ(numbered.Expand(r, 3, 10), "x{1}/a{b}-03.pdf");
}

// The directory of every name, known before any record when no field lies in it.
TEST(OutputPattern, FixedDirectory) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"letters/{n}-{surname}.pdf", "letters/"},
      {"{n}.pdf", ""},
      {"/out/a/b{n}.pdf", "/out/a/"},
      {"out/{city}/{n}.pdf", std::nullopt},
      {"{n}/x.pdf", std::nullopt},
  };
  for (const auto& [pattern, dir] : cases)
    EXPECT_EQ(TOutputPattern(pattern).FixedDirectory(), dir) << pattern;
  // These braces are plain text, so they do not make the directory vary.
  EXPECT_EQ(TOutputPattern::Numbered("x{1}/a{b}-", ".pdf").FixedDirectory(), "x{1}/");
}

TEST(OutputPattern, BadPatterns) {
  for (const char* bad : {"a{n.pdf", "a}.pdf", "{}.pdf", "{a{b}}.pdf"})
    EXPECT_THROW(TOutputPattern{bad}, EDataError) << bad;
}

TEST(OutputPattern, SafeFileNameParts) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a/b\\c", "a_b_c"},
      {".profile", "_profile"},
      {"..", "_."},
      {"tab\there\nnl\x7f", "tab_here_nl_"},
      {"", "_"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeFileNamePart(in), out) << in;
  // Long values are cut at a character boundary.
  std::string longValue(199, 'x');
  // The text is now 203 bytes long, and the cut drops both two-byte characters whole.
  longValue += "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(SafeFileNamePart(longValue), std::string(199, 'x'));
}

}  // namespace
}  // namespace quillet
