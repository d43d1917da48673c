// Reading a source file: what the file read refuses, and what the parser is
// given from the bytes.
#include "emitter/vessa9_source_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Covers the two steps from a file to the parser: readFileBytes, which returns false for a folder
// or missing file and leaves the caller's string alone, and decodeSourceText, which turns bytes
// into UTF-8 text ending in a line end.
TEST(SourceText, AFolderIsUnreadableLikeAMissingFile) {
  fs::path dir = fs::temp_directory_path() / ("vessa9_source_text." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "file.vessa") << "x";
  std::string bytes = "kept";
  EXPECT_FALSE(readFileBytes(dir.string(), bytes));
  EXPECT_FALSE(readFileBytes((dir / "nosuch.vessa").string(), bytes));
  EXPECT_EQ(bytes, "kept");
  EXPECT_TRUE(readFileBytes((dir / "file.vessa").string(), bytes));
  EXPECT_EQ(bytes, "x");
  fs::remove_all(dir);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(SourceText, BytesBecomeTheParsersText) {
  // An empty file still yields one line end, but a lone interpreter line yields nothing. The
  // Latin-1 row writes an e as \x65 because a plain e after \xE9 would be read as another hex
  // digit.
  const DecodeCase cases[] = {
      {"empty file", "", "\n"},
      {"interpreter line only", "#!/usr/bin/env vessa9c", ""},
      {"interpreter line dropped", "#!/bin/x\nstdoutnl(1)\n", "stdoutnl(1)\n"},
      {"line end added", "stdoutnl(1)", "stdoutnl(1)\n"},
      {"byte-order mark dropped", "\xEF\xBB\xBFstdoutnl('marked')\n", "stdoutnl('marked')\n"},
      {"Latin-1 converted",
       "stdoutnl('caf\xE9 cr\xE8me br\xFBl\xE9\x65, d\xE9j\xE0 \xE0 la fen\xEAtre du march\xE9')\n",
       "stdoutnl('caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, d\xC3\xA9j\xC3\xA0 \xC3\xA0 la fen\xC3\xAAtre du "
       "march\xC3\xA9')\n"},
  };
  for (const DecodeCase& c : cases) {
    // The old content shows that the text is replaced, not appended to.
    std::string text = "stale";
    EXPECT_TRUE(decodeSourceText(c.bytes, text)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

}  // namespace
