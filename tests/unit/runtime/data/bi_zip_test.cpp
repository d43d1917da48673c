// The zip family: opening, status, reading and writing archives that unzip
// accepts, when the writing happens, closed values, sources that own what
// they read, 64-bit numbers, a close that fails, and zlib_version.
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "runtime/data/bi_zip.h"
#include "tests/unit/runtime/data/data_test_support.h"

namespace {

// Drives the zip natives through unbound calls and checks results by reopening what was written.
// Archives are built with zipOpen, addBytes and zip_close, then read back by contents, which opens
// the path afresh and takes each entry through entryText. Changes reach the disk only when the
// last hold on an archive goes, so a test closes its archive, and entries opened from it, before
// comparing. Refusals show in two ways: as an answer such as -1, void or a libzip code, or as a
// raised failure checked by expectFailure.
class ZipTest : public DataNativesTest {
 protected:
  // The answer is an archive only on success; otherwise it is libzip's error code as an integer,
  // so callers that can't be sure ask isZip first.
  protean zipOpen(const std::string& path, int flags = 0) {
    return h.keep(unbound(u"zip_open", {str(path), i(flags)}));
  }
  static bool isZip(protean v) { return describeValue(v) == "zip_impl"; }
  // Answers the index of the new entry, counted from 0.
  int64_t addBytes(protean z, const std::string& name, const std::string& content) {
    return integer(unbound(u"zip_add", {z, str(name), bytes(content)}));
  }
  // A new archive at the path holding the entries, written by the binding.
  void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // ZIP_TRUNCATE drops whatever stood at the path, so the archive holds exactly the given
    // entries.
    protean z = zipOpen(path, ZIP_CREATE | ZIP_TRUNCATE);
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(isZip(z));
    for (const auto& [name, content] : entries) addBytes(z, name, content);
    unbound(u"zip_close", {z});
    // A failed close is raised rather than answered, so it would go unnoticed without this check.
    expectNoFailure();
  }
  // The content of the entry at the index, read whole.
  std::string entryText(protean z, int64_t index) {
    // The open entry is a hold on the archive, so it must be closed below or a later zip_close
    // would not let the archive go.
    protean f = h.keep(unbound(u"zip_fopen_index", {z, i(index), i(0)}));
    if (isVoid(f)) return "<not opened>";
    // A read answers what is left when asked for more, so one count far above the test contents
    // gets the whole entry.
    protean data = unbound(u"zip_fread", {f, i(1 << 30)});
    unbound(u"zip_fclose", {f});
    return isBytes(data) ? bytesText(data) : "<not read>";
  }
  // The archive as a fresh open finds it: entry names and contents.
  std::vector<std::pair<std::string, std::string>> contents(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    protean z = zipOpen(path);
    // An archive that does not open gives an empty list, which no test here expects, so the
    // comparison fails.
    if (!isZip(z)) return out;
    const int64_t n = integer(unbound(u"zip_get_num_files", {z}));
    for (int64_t k = 0; k < n; ++k)
      out.emplace_back(describeValue(unbound(u"zip_get_name", {z, i(k), i(0)})), entryText(z, k));
    unbound(u"zip_close", {z});
    return out;
  }
  // The value of the named pair of a status array.
  static std::string statusField(protean status, const std::string& name) {
    const staticarray* a = as_object<staticarray>(status);
    // The values come back as text, so tests compare them with std::to_string of the number.
    for (const protean* p = a->begin; p != a->end; ++p)
      if (describeValue(as_object<pair>(*p)->first) == name) return describeValue(as_object<pair>(*p)->second);
    return "<none>";
  }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST_F(ZipTest, OpeningAMissingFileAnswersLibzipsCode) {
  protean answer = unbound(u"zip_open", {str(dir / "missing.zip"), i(0)});
  // The code is an ordinary integer answer: without ZIP_CREATE a missing file is not created, and
  // nothing is raised.
  EXPECT_EQ(describeValue(answer), std::to_string(ZIP_ER_NOENT));
  EXPECT_EQ(answer, i(ZIP_ER_NOENT));
}

TEST_F(ZipTest, BytesAddedAndClosedReadBackAndPassUnzip) {
  std::string binary;
  // Since 251 is prime, the bytes run through all values 0 to 250 before repeating: 0, 138, 25 and
  // so on. The first is a NUL, so content cut at a NUL would show. The largest product, 99999 *
  // 7919, still fits an int.
  for (int k = 0; k < 100000; ++k) binary += static_cast<char>(k * 7919 % 251);
  const Entries entries = {{"a.txt", "hello zip"}, {"sub/b.bin", binary}, {"empty", ""}};
  const std::string path = dir / "w.zip";
  protean z = zipOpen(path, ZIP_CREATE);
  for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(addBytes(z, entries[k].first, entries[k].second), k);
  // A directory is an entry too and takes the next index after the three files.
  EXPECT_EQ(integer(unbound(u"zip_add_dir", {z, str("folder/")})), 3);
  EXPECT_EQ(integer(unbound(u"zip_set_archive_comment", {z, str("the comment é")})), 0);
  EXPECT_EQ(integer(unbound(u"zip_set_file_comment", {z, i(0), str("first")})), 0);
  // The zip format stores a comment's length in 16 bits, so 65535 is the longest and 65536 is
  // refused. Entry 1 is left without a comment, as checked after reopening.
  EXPECT_EQ(integer(unbound(u"zip_set_file_comment", {z, i(1), str(std::string(65536, 'c'))})), -1);
  // The refused comment must not displace the one set before, which is read back below.
  EXPECT_EQ(integer(unbound(u"zip_set_archive_comment", {z, str(std::string(65536, 'c'))})), -1);
  unbound(u"zip_close", {z});
  // unzip -t checks each entry against its CRC, so a second implementation judges the file.
  EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null").c_str()), 0);
  Entries expected = entries;
  expected.emplace_back("folder/", "");
  EXPECT_EQ(contents(path), expected);
  // A fresh open makes sure the comments come from the file and not from the archive value that
  // set them.
  protean again = zipOpen(path);
  EXPECT_EQ(utf8(unbound(u"zip_get_archive_comment", {again, i(0), i(0)})), "the comment é");
  EXPECT_EQ(utf8(unbound(u"zip_get_file_comment", {again, i(0), i(0)})), "first");
  EXPECT_EQ(utf8(unbound(u"zip_get_file_comment", {again, i(1), i(0)})), "");
  EXPECT_EQ(integer(unbound(u"zip_name_locate", {again, str("sub/b.bin"), i(0)})), 1);
  EXPECT_EQ(integer(unbound(u"zip_name_locate", {again, str("nothing"), i(0)})), -1);
  EXPECT_TRUE(isVoid(unbound(u"zip_fopen", {again, str("nothing"), i(0)})));
  EXPECT_TRUE(isVoid(unbound(u"zip_get_name", {again, i(9), i(0)})));
}

TEST_F(ZipTest, AnArchiveWithoutACommentAnswersTheEmptyString) {
  writeArchive(dir / "c.zip", {{"x", "y"}});
  EXPECT_EQ(utf8(unbound(u"zip_get_archive_comment", {zipOpen(dir / "c.zip"), i(0), i(0)})), "");
}

TEST_F(ZipTest, StatusGivesTheEightPairsInOrder) {
  // 5000 equal bytes shrink well under deflate, so both the method and a compressed size below the
  // full size can be expected.
  const std::string content(5000, 'q');
  writeArchive(dir / "s.zip", {{"one", "1"}, {"q.txt", content}});
  protean z = zipOpen(dir / "s.zip");
  // Entry 1 is used so that the index field differs from a zeroed one.
  protean status = h.keep(unbound(u"zip_stat_index", {z, i(1), i(0)}));
  ASSERT_TRUE(vessa_is_object(status) && object_type(status)->name == staticarray_tag);
  const char* names[] = {"name", "index", "crc", "size", "mtime", "comp_size", "comp_method", "encryption_method"};
  const staticarray* a = as_object<staticarray>(status);
  // Stops the test before the loop would read past a shorter array.
  ASSERT_EQ(a->end - a->begin, 8);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(describeValue(as_object<pair>(a->begin[k])->first), names[k]);
  EXPECT_EQ(statusField(status, "name"), "q.txt");
  EXPECT_EQ(statusField(status, "index"), "1");
  EXPECT_EQ(statusField(status, "crc"),
            std::to_string(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size())));
  EXPECT_EQ(statusField(status, "size"), std::to_string(content.size()));
  EXPECT_EQ(statusField(status, "comp_method"), std::to_string(ZIP_CM_DEFLATE));
  EXPECT_LT(std::stoll(statusField(status, "comp_size")), static_cast<long long>(content.size()));
  EXPECT_EQ(statusField(status, "encryption_method"), std::to_string(ZIP_EM_NONE));
  // Looking up by name must give the same eight values as looking up by index.
  EXPECT_EQ(describeValue(unbound(u"zip_stat", {z, str("q.txt"), i(0)})), describeValue(status));
  EXPECT_TRUE(isVoid(unbound(u"zip_stat", {z, str("none"), i(0)})));
  // Past the last entry, however far: 2^32 is no alias of entry 0.
  for (int64_t past : {int64_t{2}, int64_t{1} << 32, (int64_t{1} << 32) + 1, int64_t{-1}})
    EXPECT_TRUE(isVoid(unbound(u"zip_stat_index", {z, h.keep(MakeIntProtean(h.slot(), past)), i(0)}))) << past;
  // Cut to 32 bits, 2^32 would become 0 and open the entry "one".
  EXPECT_TRUE(isVoid(unbound(u"zip_fopen_index", {z, h.keep(MakeIntProtean(h.slot(), int64_t{1} << 32)), i(0)})));
}

TEST_F(ZipTest, TheStatusArrayKeeps64BitNumbers) {
  // Filled by hand, so that numbers past 32 bits are tested without an archive of that size.
  ZipEntryStatus status;
  status.name = "big";
  // This is 4294967299; cut to 32 bits it would read 3.
  status.index = (uint64_t{1} << 32) + 3;
  status.crc = 0xFFFFFFFFu;
  status.size = uint64_t{1} << 33;
  status.mtime = 4102444800;  // 2100-01-01
  status.compSize = (uint64_t{1} << 33) + 1;
  status.compMethod = 0xFFFF;
  // This is 32769, which a signed 16-bit number would turn negative.
  status.encryptionMethod = 0x8001;
  protean array = h.keep(zipStatusArray(h.slot(), status));
  EXPECT_EQ(describeValue(array),
            "[(name, big), (index, " + std::to_string(status.index) + "), (crc, 4294967295), (size, " +
                std::to_string(status.size) + "), (mtime, 4102444800), (comp_size, " +
                std::to_string(status.compSize) + "), (comp_method, 65535), (encryption_method, 32769)]");
}

TEST_F(ZipTest, AFileDatedPast2038KeepsItsTime) {
  const char* savedTz = std::getenv("TZ");
  // Copied because the pointer from getenv may not outlive the setenv below.
  const std::string saved = savedTz ? savedTz : "";
  // Zip entries carry local time in the DOS format, so the zone is fixed to make the round trip
  // independent of the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string file = dir.file("late.txt", "from the future");
  // Past 2147483647, the last second a signed 32-bit time holds. DOS times count in steps of two
  // seconds, and this even value survives them.
  const time_t when = 2208988800;  // 2040-01-01 00:00:00 UTC
  utimbuf times{when, when};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  protean z = zipOpen(dir / "t.zip", ZIP_CREATE);
  // A text as source is a file's path; the start 0 and length -1 take the whole file.
  EXPECT_EQ(integer(unbound(u"zip_add", {z, str("late.txt"), str(file), i(0), i(-1)})), 0);
  // Before the close this is the source file's time; after reopening, below, it is the time stored
  // in the archive.
  EXPECT_EQ(statusField(h.keep(unbound(u"zip_stat_index", {z, i(0), i(0)})), "mtime"), std::to_string(when));
  unbound(u"zip_close", {z});
  protean again = zipOpen(dir / "t.zip");
  EXPECT_EQ(statusField(h.keep(unbound(u"zip_stat_index", {again, i(0), i(0)})), "mtime"), std::to_string(when));
  EXPECT_EQ(entryText(again, 0), "from the future");
  // A variable that was unset is removed again, since an empty TZ is not the same as none.
  if (savedTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(ZipTest, ReadingCountsAndRefusals) {
  writeArchive(dir / "r.zip", {{"r", "abcdefgh"}});
  protean z = zipOpen(dir / "r.zip");
  protean f = h.keep(unbound(u"zip_fopen", {z, str("r"), i(0)}));
  // The refused read consumes nothing: the first real read below still starts at "abc".
  unbound(u"zip_fread", {f, i(-1)});
  expectFailure(-1, "Parameter 2 was out of range");
  protean none = unbound(u"zip_fread", {f, i(0)});
  EXPECT_TRUE(isBytes(none));
  EXPECT_EQ(bytesText(none), "");
  EXPECT_EQ(bytesText(unbound(u"zip_fread", {f, i(3)})), "abc");
  // Only five of the eight bytes are left, so a count of 100 answers those five, and the next read
  // answers empty bytes.
  EXPECT_EQ(bytesText(unbound(u"zip_fread", {f, i(100)})), "defgh");
  EXPECT_EQ(bytesText(unbound(u"zip_fread", {f, i(100)})), "");
  // Reaching the end is not an error.
  EXPECT_EQ(describeValue(unbound(u"zip_file_error_get", {f})), "(0, 0)");
  EXPECT_EQ(utf8(unbound(u"zip_file_strerror", {f})), "No error");
}

TEST_F(ZipTest, AnArchiveIsWrittenWhenItsLastHoldGoes) {
  const std::string path = dir / "late.zip";
  writeArchive(path, {{"old", "kept"}});
  protean z = zipOpen(path);
  protean f = h.keep(unbound(u"zip_fopen_index", {z, i(0), i(0)}));
  addBytes(z, "new", "added");
  // Gives up only the hold of z; f, opened before the change, keeps the archive alive.
  unbound(u"zip_close", {z});
  expectNoFailure();
  // The open entry still holds the archive: nothing is written yet, and the
  // entry reads on.
  EXPECT_EQ(contents(path), (Entries{{"old", "kept"}}));
  EXPECT_EQ(bytesText(unbound(u"zip_fread", {f, i(10)})), "kept");
  // The last hold goes here, and with it the added entry is written.
  unbound(u"zip_fclose", {f});
  EXPECT_EQ(contents(path), (Entries{{"old", "kept"}, {"new", "added"}}));
}

TEST_F(ZipTest, ClosedValuesRefuseTheirFunctions) {
  writeArchive(dir / "x.zip", {{"x", "y"}});
  protean z = zipOpen(dir / "x.zip");
  protean f = h.keep(unbound(u"zip_fopen_index", {z, i(0), i(0)}));
  unbound(u"zip_fclose", {f});
  expectNoFailure();
  unbound(u"zip_fclose", {f});
  expectFailure(-1, "zip file entry was not open");
  unbound(u"zip_close", {z});
  expectNoFailure();
  unbound(u"zip_close", {z});
  expectFailure(-1, "zip file was not open");
  // An archive value that was never opened must be refused just like a closed one.
  protean never = h.keep(unbound(u"zip_impl"));
  protean source = zipOpen(dir / "x.zip");
  // Each row is one argument list, shared by the functions in the same row of byArgs.
  const std::vector<std::vector<protean>> onZip = {
      {never, str("n"), i(0)}, {never, i(0), i(0)}, {never}, {never, i(0)}, {never, str("n")}};
  // Rows shorter than five are padded with nullptr, which the loop skips.
  const char16_t* byArgs[][5] = {
      {u"zip_name_locate", u"zip_fopen", u"zip_stat", u"zip_rename", nullptr},
      {u"zip_fopen_index", u"zip_stat_index", u"zip_get_name", u"zip_get_file_comment", u"zip_get_archive_comment"},
      {u"zip_get_num_files", u"zip_unchange_all", u"zip_unchange_archive", u"zip_strerror", u"zip_error_get"},
      {u"zip_delete", u"zip_unchange", nullptr, nullptr, nullptr},
      {u"zip_add_dir", u"zip_set_archive_comment", nullptr, nullptr, nullptr}};
  for (size_t form = 0; form < onZip.size(); ++form)
    for (const char16_t* name : byArgs[form]) {
      if (!name) continue;
      std::vector<protean> args = onZip[form];
      // zip_rename takes the index before the name, so its row's arguments do not fit.
      if (std::u16string_view(name) == u"zip_rename") args = {never, i(0), str("n")};
      unbound(name, args);
      expectFailure(-1, "zip file was not open");
    }
  // As the target of zip_add an unopened archive is reported as an entry, while as the source,
  // below, it is reported as a file.
  unbound(u"zip_add", {never, str("n"), bytes("b")});
  expectFailure(-1, "zip file entry was not open");
  unbound(u"zip_add", {source, str("n"), never, i(0), i(0), i(0), i(-1)});
  expectFailure(-1, "zip file was not open");
  protean entry = h.keep(unbound(u"zip_file_impl"));
  for (const char16_t* name : {u"zip_fclose", u"zip_file_strerror", u"zip_file_error_get"}) {
    unbound(name, {entry});
    expectFailure(-1, "zip file entry was not open");
  }
  unbound(u"zip_fread", {entry, i(1)});
  expectFailure(-1, "zip file entry was not open");
}

TEST_F(ZipTest, ABytesSourceIsCopiedWhenAdded) {
  protean z = zipOpen(dir / "b.zip", ZIP_CREATE);
  protean added = bytes("as it was");
  protean replacing = bytes("in place of");
  EXPECT_EQ(integer(unbound(u"zip_add", {z, str("added"), added})), 0);
  addBytes(z, "replaced", "first");
  EXPECT_EQ(integer(unbound(u"zip_replace", {z, i(1), replacing})), 0);
  // The buffers change between the add and the close that writes them, so an entry that only
  // referred to them would come out different.
  as_object<vessa_bytes>(added)->buffer.assign("changed after the add, and longer");
  as_object<vessa_bytes>(replacing)->buffer.clear();
  unbound(u"zip_close", {z});
  EXPECT_EQ(contents(dir / "b.zip"), (Entries{{"added", "as it was"}, {"replaced", "in place of"}}));
}

TEST_F(ZipTest, ADescriptorSourceLeavesTheDescriptorOpen) {
  // Counted before the test opens anything, to be compared at the end.
  const int descriptors = openDescriptors();
  const std::string file = dir.file("d.txt", "0123456789");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  protean fdesc = filedescOn(fd);
  protean z = zipOpen(dir / "d.zip", ZIP_CREATE);
  EXPECT_EQ(integer(unbound(u"zip_add", {z, str("all"), fdesc, i(0), i(-1)})), 0);
  // Start 2 and length 3 of "0123456789" give "234". Both entries read the one descriptor, so
  // reading one must not shift the start of the other.
  EXPECT_EQ(integer(unbound(u"zip_add", {z, str("part"), fdesc, i(2), i(3)})), 1);
  unbound(u"zip_close", {z});
  EXPECT_EQ(contents(dir / "d.zip"), (Entries{{"all", "0123456789"}, {"part", "234"}}));
  EXPECT_TRUE(isOpenDescriptor(fd));
  EXPECT_EQ(fdOf(fdesc), fd);
  protean closed = filedesc();
  protean z2 = zipOpen(dir / "d2.zip", ZIP_CREATE);
  // A descriptor value with nothing open is refused with -1.
  EXPECT_EQ(integer(unbound(u"zip_add", {z2, str("none"), closed, i(0), i(-1)})), -1);
  unbound(u"zip_close", {z2});
  ::close(fd);
  EXPECT_TRUE(descriptorsReturnTo(descriptors));
}

TEST_F(ZipTest, ASourceArchiveStaysOpenUntilItsReaderIsWritten) {
  writeArchive(dir / "from.zip", {{"first", "one"}, {"second", "two"}});
  protean from = zipOpen(dir / "from.zip");
  protean to = zipOpen(dir / "to.zip", ZIP_CREATE);
  EXPECT_EQ(integer(unbound(u"zip_add", {to, str("copied"), from, i(1), i(0), i(0), i(-1)})), 0);
  // The source's entry 0 is "one"; start 1 and length 2 give "ne".
  EXPECT_EQ(integer(unbound(u"zip_add", {to, str("part"), from, i(0), i(0), i(1), i(2)})), 1);
  // The source is closed before its entries are read, which happens when the target is written;
  // the added readers have to keep it open until then.
  unbound(u"zip_close", {from});
  expectNoFailure();
  unbound(u"zip_close", {to});
  EXPECT_EQ(contents(dir / "to.zip"), (Entries{{"copied", "two"}, {"part", "ne"}}));
  EXPECT_EQ(contents(dir / "from.zip"), (Entries{{"first", "one"}, {"second", "two"}}));
}

TEST_F(ZipTest, ChangesAndErrors) {
  writeArchive(dir / "e.zip", {{"a", "1"}, {"b", "2"}});
  protean z = zipOpen(dir / "e.zip");
  // Entry 1 already has that name, so the rename is refused and the error stays on the archive for
  // the two calls below.
  EXPECT_EQ(integer(unbound(u"zip_rename", {z, i(0), str("b")})), -1);
  EXPECT_EQ(describeValue(unbound(u"zip_error_get", {z})), "(" + std::to_string(ZIP_ER_EXISTS) + ", 0)");
  EXPECT_EQ(utf8(unbound(u"zip_strerror", {z})), "File already exists");
  EXPECT_EQ(integer(unbound(u"zip_rename", {z, i(0), str("c")})), 0);
  EXPECT_EQ(integer(unbound(u"zip_delete", {z, i(1)})), 0);
  // Takes back the delete, so entry 1 can be replaced next.
  EXPECT_EQ(integer(unbound(u"zip_unchange", {z, i(1)})), 0);
  EXPECT_EQ(integer(unbound(u"zip_replace", {z, i(1), bytes("22")})), 0);
  // Takes back the rename to "c" and the replaced content, so only the later rename to "d" reaches
  // the file.
  EXPECT_EQ(integer(unbound(u"zip_unchange_all", {z})), 0);
  EXPECT_EQ(integer(unbound(u"zip_rename", {z, i(1), str("d")})), 0);
  EXPECT_EQ(integer(unbound(u"zip_set_archive_comment", {z, str("c")})), 0);
  // Undoes changes to the archive as a whole, such as its comment; the rename of entry 1 stays.
  EXPECT_EQ(integer(unbound(u"zip_unchange_archive", {z})), 0);
  unbound(u"zip_close", {z});
  EXPECT_EQ(contents(dir / "e.zip"), (Entries{{"a", "1"}, {"d", "2"}}));
  EXPECT_EQ(utf8(unbound(u"zip_error_to_str", {i(ZIP_ER_READ), i(EIO)})),
            std::string("Read error: ") + std::strerror(EIO));
  // A read error carries a system error number beside libzip's code, while an existing name does
  // not.
  EXPECT_EQ(integer(unbound(u"zip_error_get_sys_type", {i(ZIP_ER_READ)})), ZIP_ET_SYS);
  EXPECT_EQ(integer(unbound(u"zip_error_get_sys_type", {i(ZIP_ER_EXISTS)})), ZIP_ET_NONE);
}

TEST_F(ZipTest, AnArchiveThatCannotBeWrittenIsDiscarded) {
  const std::string folder = dir / "gone";
  std::filesystem::create_directory(folder);
  writeArchive(folder + "/g.zip", {{"a", "1"}});
  // Counted after the archive is written and before it is reopened, so the count covers only what
  // the block below opens.
  const int descriptors = openDescriptors();
  {
    protean z = zipOpen(folder + "/g.zip");
    addBytes(z, "b", "2");
    // Reading the entry opens the archive's file; writing it needs the
    // folder, which is gone by then.
    EXPECT_EQ(entryText(z, 0), "1");
    std::filesystem::remove_all(folder);
    // The write fails for want of the folder, yet the close raises nothing and the changes are
    // dropped.
    unbound(u"zip_close", {z});
    expectNoFailure();
  }
  // The file opened for reading must be released even though the write failed.
  EXPECT_TRUE(descriptorsReturnTo(descriptors));
}

// libzip reads paths and entry names up to a NUL: a text holding one names
// no file and no entry, rather than the one its first part names.
TEST_F(ZipTest, TextsHoldingANulNameNothing) {
  // The length is given because a plain literal would end at the NUL and leave an empty string.
  const std::string nul("\0", 1);
  EXPECT_EQ(integer(unbound(u"zip_open", {str(dir / ("cut.zip" + nul + ".txt")), i(ZIP_CREATE)})), ZIP_ER_INVAL);
  EXPECT_FALSE(std::filesystem::exists(dir / "cut.zip"));
  // The file exists, so a path cut at its NUL would find something to add.
  const std::string source = dir.file("source", "secret");
  writeArchive(dir / "n.zip", {{"a", "1"}});
  protean z = zipOpen(dir / "n.zip");
  // Cut at the NUL this would be "a", the name of entry 0, so a lookup that succeeds betrays the
  // cut.
  const std::string cut = "a" + nul + "x";
  EXPECT_TRUE(isVoid(unbound(u"zip_fopen", {z, str(cut), i(0)})));
  EXPECT_TRUE(isVoid(unbound(u"zip_stat", {z, str(cut), i(0)})));
  const std::vector<std::pair<const char16_t*, std::vector<protean>>> refused = {
      {u"zip_name_locate", {z, str(cut), i(0)}},
      {u"zip_add", {z, str(cut), bytes("2")}},
      {u"zip_add", {z, str("b"), str(source + nul + "x"), i(0), i(-1)}},
      {u"zip_add", {z, str(cut), str(source), i(0), i(-1)}},
      {u"zip_add_dir", {z, str(cut)}},
      {u"zip_rename", {z, i(0), str("c" + nul)}},
  };
  // The refusals are plain answers of -1, with no failure raised.
  for (const auto& [name, args] : refused) EXPECT_EQ(integer(unbound(name, args)), -1) << describeValue(args[1]);
  expectNoFailure();
  unbound(u"zip_close", {z});
  // None of the refused calls may leave a change behind for the close to write.
  EXPECT_EQ(contents(dir / "n.zip"), (Entries{{"a", "1"}}));
}

// Compared with the linked library's own answer, not the version constant of the header.
TEST_F(ZipTest, ZlibVersionIsZlibsOwn) { EXPECT_EQ(utf8(unbound(u"zlib_version")), zlibVersion()); }

}  // namespace
