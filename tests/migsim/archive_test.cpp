// migsim upgrade machine.tar: an image given as one tar archive (as migcapture.exe writes it
// on the machine, or as tar makes it of an image folder) rehearses as its folder does, and an
// archive that could put anything outside its image, or hold what an image cannot, is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "migsim_run.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell command in `folder`; true when it exits 0.
bool Shell(const fs::path& folder, const std::string& command) {
  std::string line = "cd '" + folder.string() + "' && { " + command + "\n} >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Each report names its own input, so both names become "IMAGE" before the texts are compared. The
// quotes belong to the match: with m.tar's path as the name, the whole string "…/work/m.tar" is
// replaced, while the same path inside a longer string stays as it is.
std::string WithoutName(std::string json, const std::string& name) {
  for (size_t at = json.find("\"" + name + "\""); at != std::string::npos;
       at = json.find("\"" + name + "\""))
    json.replace(at, name.size() + 2, "\"IMAGE\"");
  return json;
}

// rfind with position 0 can match only at the start, so this lists entries whose names begin with
// migsim- and passes over those that merely contain it.
std::vector<std::string> Leftovers(const fs::path& tmp) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("migsim-", 0) == 0) left.push_back(e.path());
  return left;
}

// The command in tar runs beside img and must leave m.tar there, because the test opens
// work/m.tar. A command that first enters img therefore writes to ../m.tar.
struct ArchiveCase {
  std::string name;
  std::string image;
  std::string tar;  // how the archive is made, in a folder holding a copy of the image "img"
};

// gtest prints a parameter through this operator; without it a failing case would show up as a
// dump of bytes.
std::ostream& operator<<(std::ostream& os, const ArchiveCase& c) { return os << c.name; }

class Archive : public ::testing::TestWithParam<ArchiveCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(Archive, RehearsesAsItsFolder) {
  const ArchiveCase& c = GetParam();
  fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  fs::path folder = CopyImage(c.image, work);
  // The copy gets the fixed name img so that the commands in the table need not know which image
  // they pack.
  fs::rename(folder, work / "img");
  ASSERT_TRUE(Shell(work, c.tar)) << c.tar;
  // The runs get a temporary folder of their own, apart from the test's files, so that what they
  // leave can be listed.
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);

  // Both runs are given the same fixed time, so a timestamp cannot make the two reports differ.
  setenv("SOURCE_DATE_EPOCH", "1798160400", 1);
  MigsimRun fromFolder = RunMigsim({"upgrade", (work / "img").string(), "--json"}, tmp);
  MigsimRun fromArchive = RunMigsim({"upgrade", (work / "m.tar").string(), "--json", "--out",
                                     (scratch.path() / "after").string()},
                                    tmp);
  // This comes before the first assertion on the runs: a failing ASSERT returns at once and would
  // leave the variable set for later tests in this process.
  unsetenv("SOURCE_DATE_EPOCH");
  // The folder's own status is the measure, not 0, so an image that fails or is declined can serve
  // as a case too.
  ASSERT_EQ(fromArchive.status, fromFolder.status) << fromArchive.err;
  EXPECT_EQ(WithoutName(fromArchive.out, (work / "m.tar").string()),
            WithoutName(fromFolder.out, (work / "img").string()));
  EXPECT_TRUE(fs::is_regular_file(scratch.path() / "after" / "registry.reg"));
  for (auto& f : {".migsim-stdout", ".migsim-stderr"}) fs::remove(tmp / f);
  EXPECT_EQ(Leftovers(tmp), std::vector<std::string>{}) << "the unpacked archive was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Images, Archive,
    ::testing::Values(
        ArchiveCase{"UstarOfTheImagesTop", "us-1252",
                    "cd img && tar --format=ustar -cf ../m.tar ."},
        // Two-byte names (UTF-8 in the archive, trail byte 0x5C in code page 932), and a tar of
        // the folder itself, whose one top folder is the image.
        ArchiveCase{"GnuTarOfTheFolderWithTwoByteNames", "default-932", "tar -cf m.tar img"},
        ArchiveCase{"SecondDrive", "kr-949", "cd img && tar --format=ustar -cf ../m.tar *"},
        // Compressed, under the name a user gives it: libarchive finds the compression.
        ArchiveCase{"Gzip", "us-1252", "cd img && tar -cf - . | gzip > ../m.tar"},
        ArchiveCase{"Xz", "us-1252", "cd img && tar -cf - . | xz > ../m.tar"},
        ArchiveCase{"Bzip2", "us-1252", "cd img && tar -cf - . | bzip2 > ../m.tar"},
        ArchiveCase{"Zstd", "us-1252", "cd img && tar -cf - . | zstd -q > ../m.tar"},
        // Names longer than ustar holds, in pax extended headers (as migcapture writes them).
        ArchiveCase{"PaxNames", "el-1253", "cd img && tar --format=pax -cf ../m.tar ."}),
    [](const auto& info) { return info.param.name; });

struct BadArchive {
  std::string name;
  std::string make;  // in a folder holding a copy of us-1252 as "img"; leaves bad.tar
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const BadArchive& b) { return os << b.name; }

class ArchiveRefused : public ::testing::TestWithParam<BadArchive> {
 protected:
  ScratchFolder scratch;
};

TEST_P(ArchiveRefused, WithTheEntryAndNothingLeft) {
  const BadArchive& b = GetParam();
  fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  fs::rename(CopyImage("us-1252", work), work / "img");
  ASSERT_TRUE(Shell(work, b.make)) << b.make;
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  MigsimRun run = RunMigsim(
      {"upgrade", (work / "bad.tar").string(), "--out", (scratch.path() / "after").string()}, tmp);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_TRUE(Contains(run.err, "bad.tar")) << run.err;
  EXPECT_TRUE(Contains(run.err, b.message)) << run.err;
  EXPECT_FALSE(Contains(run.err, "migsim-archive-"))
      << "a temporary path in the message: " << run.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "after"));
  for (auto& f : {".migsim-stdout", ".migsim-stderr"}) fs::remove(tmp / f);
  EXPECT_EQ(Leftovers(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveRefused,
    ::testing::Values(
        BadArchive{"NotAnArchive", "echo hello > bad.tar", "not a tar archive"},
        // A gzip stream the archive library cannot open and gives no error text for.
        BadArchive{"CompressedWithoutAnErrorText",
                   std::string("cp '") + MIGSIM_IMAGES +
                       "/../../fuzz/regressions/archive/gzip-open-fails-without-text.tar' bad.tar",
                   "not a tar archive (unreadable)"},
        BadArchive{"AbsoluteName", "tar -P -cf bad.tar \"$PWD/img/machine.ini\"",
                   "an absolute name"},
        BadArchive{"NameLeavingTheImage",
                   "cd img && tar -P -cf ../bad.tar machine.ini ../img/registry.reg",
                   "../img/registry.reg: a name with '..' would leave the image"},
        BadArchive{"SymbolicLink",
                   "ln -s /etc/passwd img/drives/C/link && cd img && tar -cf ../bad.tar .",
                   "a link"},
        BadArchive{
            "NameNotUtf8",
            "touch \"$(printf 'img/drives/C/caf\\351.txt')\" && cd img && tar -cf ../bad.tar .",
            "./drives/C/caf\\xE9.txt: the name is not UTF-8"},
        BadArchive{"NameGivenTwice",
                   "cd img && tar -cf ../bad.tar . && tar -rf ../bad.tar ./machine.ini",
                   "./machine.ini: given twice in the archive"},
        BadArchive{"FifoInside", "mkfifo img/drives/C/pipe && cd img && tar -cf ../bad.tar .",
                   "a special file"},
        // Cut at an entry's end (the disk was full): the end-of-archive blocks are missing.
        BadArchive{
            "CutAtAnEntrysStart",
            "cd img && tar --format=ustar -cf ../whole.tar machine.ini registry.reg drives && "
            "cd .. && at=$(tar -tvRf whole.tar | grep 'SYSTEM/MV_1252.TBL' | "
            "sed 's/^block \\([0-9]*\\):.*/\\1/') && head -c $((at * 512)) whole.tar > bad.tar",
            "truncated"},
        BadArchive{"CutInsideAnEntry",
                   "cd img && tar -cf ../whole.tar . && head -c 5000 ../whole.tar > ../bad.tar",
                   "truncated"},
        BadArchive{
            "CompressedAndCut",
            "cd img && tar -cf - . | gzip > ../whole.tar && "
            "size=$(stat -c %s ../whole.tar) && head -c $((size / 2)) ../whole.tar > ../bad.tar",
            "truncated"},
        // A part of 300 bytes in UTF-8 (150 Greek letters): Windows takes it, this host's
        // file names do not; the message names the entry, not a temporary path.
        BadArchive{
            "PartLongerThanTheHostTakes",
            "python3 -c \"import tarfile; t=tarfile.open('bad.tar','w',format=tarfile.PAX_FORMAT); "
            "t.add('img/machine.ini','machine.ini'); "
            "i=tarfile.TarInfo('drives/C/'+'\\u03b1'*150+'/x'); "
            "t.addfile(i); t.close()\"",
            "drives/C/\xCE\xB1"},
        // A key deeper than Windows holds: refused naming its line, the unpacked copy removed.
        BadArchive{"KeyDeeperThanWindowsHolds",
                   "printf '\\r\\n[HKEY_LOCAL_MACHINE' >> img/registry.reg && "
                   "for i in $(seq 513); do printf '\\\\K'; done >> img/registry.reg && "
                   "printf ']\\r\\n' >> img/registry.reg && cd img && tar -cf ../bad.tar .",
                   "bad.tar/registry.reg: line 48: key header 513 levels deep"}),
    [](const auto& info) { return info.param.name; });

// A capture's record of what it could not take: each thing of the maker's, and each of others
// left out for a reason other than Windows refusing to let it be read, is a warning naming it.
TEST(CaptureRecord, WarnsOfWhatTheCaptureLeftOut) {
  ScratchFolder scratch;
  fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  fs::rename(CopyImage("us-1252", work), work / "img");
  std::ofstream(work / "img" / "capture-missing.txt", std::ios::binary)
      << "# migcapture: what this capture could not take\r\n"
         "file\tmaker\tunreadable\tC:\\Program Files\\Meridovant\\MV_1251.TBL\t; error 5, access "
         "denied\r\n"
         "key\tother\tunreadable\tHKEY_LOCAL_MACHINE\\SOFTWARE\\Perflib\\009\t; error 6\r\n"
         "key\tother\tunexportable-name\tHKEY_LOCAL_MACHINE\\SOFTWARE\\Odd\\x]%0D%0A[HKEY\r\n"
         "user\tother\tbad-user-name\tA/B\r\n";
  ASSERT_TRUE(Shell(work, "cd img && tar -cf ../m.tar ."));
  MigsimRun run = RunMigsim({"upgrade", (work / "m.tar").string(), "--json"}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.err;
  nlohmann::json report = nlohmann::json::parse(run.out);
  std::vector<std::string> warnings;
  for (const auto& w : report.at("warningDetails"))
    if (w.at("id") == "capture-incomplete") warnings.push_back(w.at("text"));
  ASSERT_EQ(warnings.size(), 3u) << run.out;
  EXPECT_TRUE(
      Contains(warnings[0],
               "the file C:\\Program Files\\Meridovant\\MV_1251.TBL: could not be read (error 5"))
      << warnings[0];
  EXPECT_TRUE(Contains(warnings[1], "SOFTWARE\\Odd\\x]%0D%0A[HKEY")) << warnings[1];
  EXPECT_TRUE(Contains(warnings[1], "not the maker's")) << warnings[1];
  EXPECT_TRUE(Contains(warnings[2], "the user A/B: no Windows user name")) << warnings[2];
}

// A small compressed archive that unpacks to more data than a rehearsal copies is refused
// while it is unpacked, not after.
TEST(ArchiveLimit, UnpackingStopsAtTheImageDataLimit) {
  ScratchFolder scratch;
  fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  fs::rename(CopyImage("us-1252", work), work / "img");
  ASSERT_TRUE(Shell(work,
                    "head -c 3000000 /dev/zero > img/drives/C/zeros.bin && "
                    "cd img && tar -cf - . | xz > ../m.tar"));
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  setenv("MIGSIM_IMAGE_LIMIT", "1M", 1);
  MigsimRun run = RunMigsim({"upgrade", (work / "m.tar").string()}, tmp);
  unsetenv("MIGSIM_IMAGE_LIMIT");
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_TRUE(Contains(run.err, "m.tar: the archive unpacks to more than the 1048576 bytes"))
      << run.err;
  for (auto& f : {".migsim-stdout", ".migsim-stderr"}) fs::remove(tmp / f);
  EXPECT_EQ(Leftovers(tmp), std::vector<std::string>{});
}

TEST(ArchiveFleet, AnArchiveCountsAmongFolders) {
  ScratchFolder scratch;
  fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  fs::rename(CopyImage("no-folderkey-932", work), work / "img");
  ASSERT_TRUE(Shell(work, "cd img && tar -cf ../machine.tar ."));
  MigsimRun run = RunMigsim(
      {"upgrade", ShippedImage("us-1252").string(), (work / "machine.tar").string(), "-j", "2"},
      scratch.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "FAILED    " + (work / "machine.tar").string() + ": ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "1 passed, 1 failed, 0 declined\n")) << run.out;
}

}  // namespace
