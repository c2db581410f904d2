/*
 * Checks the data-folder helpers one call at a time: the folder under HOME and its mode, prefix
 * listing, bounded whole-file and head reads, key-line lookup, trimming, JSON escaping and object
 * checking, atomic replacement, UTF-8-safe cuts and leading-integer parsing. Each test builds its
 * files under its own HomeScope or TempDir, and the expectations pin exact edge behaviour such as
 * byte order, refused links, and what empty or missing input gives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DataFiles.h"
#include "ServiceTestSupport.h"

using namespace svc;
using svctest::HomeScope;
using svctest::TempDir;

// dataDirectory must return the HomeScope's data path and leave it with permission bits exactly
// 0700; masking st_mode with 0777 drops the file-type bits so only permissions compare.
TEST(DataFolder, IsCreatedWithItsParentsUnderHome) {
  HomeScope home;
  const std::string dir = dataDirectory();
  EXPECT_EQ(dir, home.dataDir());
  struct stat info;
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A second call on an existing folder returns the same path and does not set its mode again, so
// 0755 set by hand survives.
TEST(DataFolder, ExistingFolderKeepsItsMode) {
  HomeScope home;
  const std::string dir = dataDirectory();
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(dataDirectory(), dir);
  struct stat info;
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// An empty HOME and an unset HOME both give an empty path, and appDataPaths is empty with it.
TEST(DataFolder, UnsetOrEmptyHomeGivesNoFolder) {
  HomeScope home;
  ::setenv("HOME", "", 1);
  EXPECT_EQ(dataDirectory(), "");
  EXPECT_TRUE(appDataPaths().empty());
  ::unsetenv("HOME");
  EXPECT_EQ(dataDirectory(), "");
}

// The listing is sorted by raw bytes, so rep-10 comes before rep-9 because '1' < '9'. The bare
// prefix itself matches, a folder with the prefix is listed too, run-1.txt is not, and a missing
// folder yields an empty list.
TEST(ListFiles, ByteOrderOnlyMatchingPrefixAndMissingFolder) {
  TempDir dir;
  for (const char* name : {"rep-9-1.json", "rep-10-1.json", "run-1.txt", "rep-"})
    svctest::writeFile(dir.path() + "/" + name, "x");
  ::mkdir((dir.path() + "/rep-dir").c_str(), 0700);
  EXPECT_EQ(listFilesWithPrefix(dir.path(), "rep-"),
            (std::vector<std::string>{"rep-", "rep-10-1.json", "rep-9-1.json", "rep-dir"}));
  EXPECT_TRUE(listFilesWithPrefix(dir.path() + "/missing", "rep-").empty());
}

TEST(ReadWholeFile, KeepsEveryByteAndMissingIsEmpty) {
  TempDir dir;
  // The explicit length of 5 keeps the embedded NUL, which a plain literal would end the string
  // at; CR LF and NUL must all come back unchanged.
  const std::string bytes("a\r\n\0b", 5);
  svctest::writeFile(dir.path() + "/f", bytes);
  EXPECT_EQ(readWholeFile(dir.path() + "/f"), bytes);
  EXPECT_EQ(readWholeFile(dir.path() + "/none"), "");
}

// A key matches only at the start of a line and before whitespace, so nf is not n and an indented
// pid is not pid. Blanks, tabs and a trailing CR around the value are trimmed, inner spaces kept.
// The first of duplicate keys wins, and a last line without a newline still counts.
TEST(FindKeyLine, Cases) {
  struct Case {
    std::string text, key, expected;
  } cases[] = {
      {"pid 42\nn 1\n", "n", "1"},
      {"nf 3", "n", ""},
      {" pid 42\n", "pid", ""},
      {"pid \t42 \r\n", "pid", "42"},
      {"ver 1\nver 2\n", "ver", "1"},
      {"dev a b  c\n", "dev", "a b  c"},
      {"ver \n", "ver", ""},
      {"", "ver", ""},
      {"x 1\nlast 7", "last", "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(findKeyLine(c.text, c.key), c.expected) << c.text;
}

// Only blank, tab, LF and CR are trimmed: a leading vertical tab stays, and a NUL is not
// whitespace, so it survives while the blank after it goes.
TEST(TrimWhitespace, OnlyBlankTabLfCr) {
  EXPECT_EQ(trimWhitespace(" \t\r\nab c\n\r\t "), "ab c");
  EXPECT_EQ(trimWhitespace("\vab"), "\vab");
  EXPECT_EQ(trimWhitespace(std::string("\0 ", 2)), std::string("\0", 1));
  EXPECT_EQ(trimWhitespace(" \t\n\r"), "");
}

TEST(Json, BodyOpenAndEscapeTable) {
  // The opening holds the product member and no closing brace, so callers append further members
  // after it.
  EXPECT_EQ(jsonBodyOpen(), "{\"product\":\"VEXLOEQ\"");
  EXPECT_EQ(jsonBodyOpen().size(), 20u);
  // A tab turns into a blank, CR is dropped and LF becomes the two-character escape \n.
  EXPECT_EQ(jsonEscape("a\tb\r\n"), "a b\\n");
  EXPECT_EQ(jsonEscape("\""), "\\\"");
  EXPECT_EQ(jsonEscape("\\"), "\\\\");
  EXPECT_EQ(jsonEscape("\xC3\xA9"), "\xC3\xA9");
  // Other control bytes below 0x20, NUL included, become blanks, while DEL (0x7f) is kept; the
  // length stays 5.
  EXPECT_EQ(jsonEscape(std::string("\x01\x1f \x7f\0", 5)), std::string("   \x7f ", 5));
}

TEST(WriteFileAtomically, ReplacesWholeAndLeavesNoTemporaryOnFailure) {
  TempDir dir;
  const std::string path = dir.path() + "/f.txt";
  ASSERT_TRUE(writeFileAtomically(path, "long old text"));
  // Writing a shorter text over a longer one checks that no old bytes remain past the new end.
  ASSERT_TRUE(writeFileAtomically(path, "new"));
  EXPECT_EQ(readWholeFile(path), "new");
  EXPECT_FALSE(svctest::fileExists(path + ".tmp"));

  // The target is a folder: the rename fails and the temporary goes.
  const std::string folder = dir.path() + "/taken";
  ::mkdir(folder.c_str(), 0700);
  EXPECT_FALSE(writeFileAtomically(folder, "x"));
  EXPECT_FALSE(svctest::fileExists(folder + ".tmp"));
  // The folder does not exist: nothing can be opened.
  EXPECT_FALSE(writeFileAtomically(dir.path() + "/missing/f.txt", "x"));
}

// text is 7 bytes: a and b one each, é bytes 2-3, € bytes 4-6. utf8Head(n) keeps the longest
// whole-character prefix of at most n bytes, so 3 ends inside é and gives ab. utf8Tail(n) keeps
// the longest whole-character suffix, so 2 ends inside € and gives nothing, and 4 starts inside é
// and gives only €.
TEST(Utf8Cuts, NeverSplitACharacter) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  EXPECT_EQ(utf8Head(text, 3), "ab");
  EXPECT_EQ(utf8Head(text, 4), "ab\xC3\xA9");
  EXPECT_EQ(utf8Head(text, 6), "ab\xC3\xA9");
  EXPECT_EQ(utf8Head(text, 7), text);
  EXPECT_EQ(utf8Tail(text, 2), "");
  EXPECT_EQ(utf8Tail(text, 3), "\xE2\x82\xAC");
  EXPECT_EQ(utf8Tail(text, 4), "\xE2\x82\xAC");
  EXPECT_EQ(utf8Tail(text, 5), "\xC3\xA9\xE2\x82\xAC");
}

// No leading digit, empty text, or a number beyond any 64-bit range all give 0.
TEST(LeadingInteger, Cases) {
  EXPECT_EQ(leadingInteger("42 x"), 42);
  EXPECT_EQ(leadingInteger("-7"), -7);
  EXPECT_EQ(leadingInteger("x1"), 0);
  EXPECT_EQ(leadingInteger(""), 0);
  EXPECT_EQ(leadingInteger("99999999999999999999999"), 0);
}

// readWholeFile refuses a symlink, a folder and a file over kTextFileLimit, giving empty text. A
// file of exactly the limit is read whole, and a larger explicit bound admits the bigger file.
// readFileHead also refuses links and folders, but it cuts an oversized file to the asked length.
TEST(ReadWholeFile, OnlyARegularFileWithinItsBound) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  svctest::writeFile(d + "outside", "secret");
  ::symlink((d + "outside").c_str(), (d + "link").c_str());
  ::mkdir((d + "folder").c_str(), 0700);
  svctest::writeFile(d + "full", std::string(kTextFileLimit, 'a'));
  svctest::writeFile(d + "over", std::string(kTextFileLimit + 1, 'a'));
  for (const char* name : {"link", "folder", "over"}) EXPECT_EQ(readWholeFile(d + name), "") << name;
  for (const char* name : {"link", "folder"}) EXPECT_EQ(readFileHead(d + name, 16), "") << name;
  EXPECT_EQ(readWholeFile(d + "full").size(), kTextFileLimit);
  EXPECT_EQ(readWholeFile(d + "over", kTextFileLimit + 1).size(), kTextFileLimit + 1);
  EXPECT_EQ(readFileHead(d + "over", 16), std::string(16, 'a')) << "a head is cut, not refused";
}

// Links are pre-placed at both the temporary name and the target: neither may be followed, so
// outside keeps its text and f.txt ends as a regular file.
TEST(WriteFileAtomically, NeverWritesThroughALinkAtTheTemporaryOrTheTarget) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  svctest::writeFile(d + "outside", "keep");
  const std::string path = d + "f.txt";
  ::symlink((d + "outside").c_str(), (path + ".tmp").c_str());
  ::symlink((d + "outside").c_str(), path.c_str());
  ASSERT_TRUE(writeFileAtomically(path, "new"));
  EXPECT_EQ(svctest::readFile(d + "outside"), "keep");
  EXPECT_EQ(readWholeFile(path), "new") << "the link itself is replaced by a regular file";
  // With an empty prefix every entry matches, the dot entries included. f.txt.tmp here is the
  // pre-placed link left untouched, so the writer's own temporary is neither that link nor still
  // present.
  EXPECT_EQ(listFilesWithPrefix(d, ""), (std::vector<std::string>{".", "..", "f.txt", "f.txt.tmp", "outside"}))
      << "no temporary left behind";
  ::mkdir((d + "taken").c_str(), 0700);
  EXPECT_FALSE(writeFileAtomically(d + "taken", "x"));
  EXPECT_TRUE(listFilesWithPrefix(d, "taken.").empty()) << "nor after a failed rename";
}

// Each byte that cannot start or continue a valid sequence becomes U+FFFD. A truncated lead gives
// one replacement, and the next byte is judged on its own. Overlong forms, surrogates and code
// points past U+10FFFF are refused byte by byte, hence two, three and four replacements.
TEST(Json, InvalidUtf8BecomesTheReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"a\xC3", "a" + r},                       // cut short at the end
      {"\xE2\x82" "x", r + r + "x"},            // cut short before another character
      {"\xC0\xAF", r + r},                      // overlong
      {"\xED\xA0\x80", r + r + r},              // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // past U+10FFFF
      {"\xF0\x9F\x8E\xB5\xE2\x82\xAC", "\xF0\x9F\x8E\xB5\xE2\x82\xAC"},  // valid four and three bytes
  };
  for (const Case& c : cases) EXPECT_EQ(jsonEscape(c.text), c.expected) << c.text;
}

// Only one complete object is accepted, with optional surrounding whitespace, strict numbers,
// literals and escapes, and raw UTF-8 in strings. Other top-level values, trailing text, leading
// zeros, a bare minus or dot, unquoted keys, trailing commas, raw control bytes, bad escapes and
// misspelled literals are refused. An object holding 40 nested arrays is refused as too deep.
TEST(Json, ObjectTextCheck) {
  const std::string deep = std::string(40, '[');
  const char* accepted[] = {
      "{}",
      " {\"a\":[1,-2.5e+3,0,true,false,null,{\"b\":\"\\u00e9\\n\\/\"}],\"c\":[]}\n",
      "{\"k\":\"\xC3\xA9\"}",
  };
  for (const char* text : accepted) EXPECT_TRUE(isJsonObjectText(text)) << text;
  const std::string refused[] = {
      "", "[]", "\"a\"", "{\"a\":1}x", "{\"a\":1", "{\"a\":01}", "{\"a\":1.}", "{\"a\":-}", "{a:1}", "{\"a\":1,}",
      "{\"a\":\"\x01\"}", "{\"a\":\"\xFF\"}", "{\"a\":\"\\q\"}", "{\"a\":\"\\u12\"}", "{\"a\":tru}",
      "{\"a\":" + deep + std::string(40, ']') + "}",  // deeper than any report
  };
  for (const std::string& text : refused) EXPECT_FALSE(isJsonObjectText(text)) << text;
}
