// An image comes from a customer's machine: adversarial images, each refused with exit 2 and
// the file named (nothing written anywhere), or rehearsed to the verdict it deserves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "migsim/base/json.h"
#include "migsim_run.h"

namespace fs = std::filesystem;

namespace {

struct Adversarial {
  std::string name;
  // Changes the copy of us-1252 at `image`; `outside` is a folder of the scratch space beside it.
  std::function<void(const fs::path& image, const fs::path& outside)> make;
  int status;
  std::string message;  // status 2: a piece of the error
  // status 0/1: the file (Windows path) whose outcome and reason the JSON report must give
  std::string file{}, outcome{}, reason{};
};

std::ostream& operator<<(std::ostream& os, const Adversarial& a) { return os << a.name; }

const char Ini[] =
    "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Users]\r\nAlice\r\n[Drives]\r\nC=drives/"
    "C\r\n";

void Table(const fs::path& image, const std::string& folder) {
  WriteBytes(image / "drives" / "C" / folder / "MV_1252.TBL", "a table\n");
}

// A drive folder, or a file of the image, made a link to a copy of it outside the image.
void LinkOut(const fs::path& image, const fs::path& outside, const std::string& relative) {
  fs::path target = outside / fs::path(relative).filename();
  fs::rename(image / relative, target);
  fs::create_symlink(target, image / relative);
}

std::vector<Adversarial> Cases() {
  std::vector<Adversarial> cases = {
      // The folder name would end its line of [Migration Paths] and put a [Handled] header and
      // a line of its own into migrate.inf.
      {"LineBreakAndHeaderInAFolderName",
       [](const fs::path& i, const fs::path&) { Table(i, "X\r\n[Handled]"); }, 2,
       "drives/C/X\\x0D\\x0A[Handled]: the name holds byte 0x0D"},
      {"BackslashInAFolderName",
       [](const fs::path& i, const fs::path&) { Table(i, "WINDOWS\\SYSTEM"); }, 2,
       "drives/C/WINDOWS\\SYSTEM: the name holds '\\'"},
      {"ControlByteInAFileName",
       [](const fs::path& i, const fs::path&) { WriteBytes(i / "drives/C/A\x01.TXT", "x"); }, 2,
       "drives/C/A\\x01.TXT: the name holds byte 0x01"},
      {"NameEndingInADot", [](const fs::path& i, const fs::path&) { Table(i, "TOOLS."); }, 2,
       "drives/C/TOOLS.: the name ends in a dot"},
      {"NameEndingInABlank", [](const fs::path& i, const fs::path&) { Table(i, "TOOLS "); }, 2,
       "drives/C/TOOLS : the name ends in a blank"},
      // Windows holds no path past MAX_PATH; migcapture never takes one.
      {"PathLongerThanWindowsHolds",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "drives/C" / std::string(200, 'A') / (std::string(67, 'M') + ".TBL"), "x");
       },
       2, "its Windows path is 275 bytes long in code page 1252; Windows paths hold at most 259"},
      {"DeviceNameAsAFolder", [](const fs::path& i, const fs::path&) { Table(i, "AUX"); }, 2,
       "drives/C/AUX: the name is that of the device AUX"},
      {"DeviceNameWithAnExtension",
       [](const fs::path& i, const fs::path&) { WriteBytes(i / "drives/C/WINDOWS/com1.txt", "x"); },
       2, "drives/C/WINDOWS/com1.txt: the name is that of the device COM1"},
      {"DriveFolderIsALinkOutOfTheImage",
       [](const fs::path& i, const fs::path& o) { LinkOut(i, o, "drives/C"); }, 2,
       "machine.ini: line 15: the drive folder drives/C: drives/C is a link"},
      {"DrivesFolderIsALinkOutOfTheImage",
       [](const fs::path& i, const fs::path& o) { LinkOut(i, o, "drives"); }, 2,
       "machine.ini: line 15: the drive folder drives/C: drives is a link"},
      {"MachineIniIsALink",
       [](const fs::path& i, const fs::path& o) { LinkOut(i, o, "machine.ini"); }, 2,
       "us-1252/machine.ini: a link"},
      {"RegistryIsALink",
       [](const fs::path& i, const fs::path& o) { LinkOut(i, o, "registry.reg"); }, 2,
       "us-1252/registry.reg: a link"},
      {"RegistryIsAFifo",
       [](const fs::path& i, const fs::path&) {
         fs::remove(i / "registry.reg");
         mkfifo((i / "registry.reg").c_str(), 0600);
       },
       2, "us-1252/registry.reg: not a plain file"},
      {"LinkInsideADrive",
       [](const fs::path& i, const fs::path& o) {
         WriteBytes(o / "secret.txt", "not the machine's\n");
         fs::create_symlink(o / "secret.txt", i / "drives/C/WINDOWS/SYSTEM/MV_932.TBL");
       },
       2, "drives/C/WINDOWS/SYSTEM/MV_932.TBL: a link"},
      {"DriveInsideAnotherDrive",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini", std::string(Ini) + "D=drives/C/WINDOWS\r\n");
       },
       2, "machine.ini: line 8: drive D: (drives/C/WINDOWS) lies inside drive C: (drives/C)"},
      {"DriveHoldingAnotherDrive",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini", std::string(Ini) + "B=drives\r\n");
       },
       2, "machine.ini: line 7: drive C: (drives/C) lies inside drive B: (drives)"},
      {"TwoDrivesOneFolder",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini", std::string(Ini) + "D=./drives//C/\r\n");
       },
       2, "machine.ini: line 8: drive D: (./drives//C/) is the same folder as drive C:"},
      {"DriveIsTheImageItself",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini", std::string(Ini) + "D=.\r\n");
       },
       2, "machine.ini: line 8: a drive folder is a folder inside the image"},
      {"ControlByteInAWindowsPath",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini",
                    "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Upgrade]\r\n"
                    "WorkingDirectory=C:\\$WIN\rNT$\r\n[Drives]\r\nC=drives/C\r\n");
       },
       2, "machine.ini: line 5: WorkingDirectory '$WIN\\x0DNT$': the name holds byte 0x0D"},
      {"PipeInAWindowsPath",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini",
                    "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Upgrade]\r\n"
                    "SystemRoot=C:\\WIN|NT\r\n[Drives]\r\nC=drives/C\r\n");
       },
       2, "machine.ini: line 5: SystemRoot 'WIN|NT': the name holds '|'"},
      // 130 letters of two bytes each in UTF-8, the form names take on the image's drives: too
      // long for a host file name, though Windows holds such a name.
      {"FolderNameTooLongInUtf8",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "machine.ini",
                    "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Upgrade]\r\n"
                    "CommonTemplates=C:\\" +
                        std::string(130, '\xE9') + "\r\n[Drives]\r\nC=drives/C\r\n");
       },
       2, "machine.ini: line 5: CommonTemplates has a folder name of 260 bytes in UTF-8"},
      // Deeper than Windows holds a key: refused before the stand-in builds it.
      {"KeyDeeperThanWindowsHolds",
       [](const fs::path& i, const fs::path&) {
         std::string header = "\r\n[HKEY_LOCAL_MACHINE";
         for (int level = 0; level < 513; ++level) header += "\\K";
         WriteBytes(i / "registry.reg", ReadBytes(i / "registry.reg") + header + "]\r\n");
       },
       2,
       "us-1252/registry.reg: line 48: key header 513 levels deep; Windows holds keys at most 512"},
      // Names longer than Windows holds: refused before the stand-in takes them, and the
      // message names the line and the length, never the megabyte of name.
      {"KeyNameLongerThanWindowsHolds",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "registry.reg", ReadBytes(i / "registry.reg") +
                                            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\" +
                                            std::string(1 << 20, 'k') + "]\r\n");
       },
       2,
       "us-1252/registry.reg: line 48: the key name at level 2 has 1048576 characters; Windows "
       "holds key names of at most 256\n"},
      {"ValueNameLongerThanWindowsHolds",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "registry.reg", ReadBytes(i / "registry.reg") +
                                            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Odd]\r\n\"" +
                                            std::string(1 << 20, 'v') + "\"=dword:00000001\r\n");
       },
       2,
       "us-1252/registry.reg: line 49: a value name of 1048576 characters; Windows holds value "
       "names of at most 16383\n"},
      // A folder where the module would put the file: the file cannot move, and something on
      // the machine is in its way.
      {"FolderInTheWayInSystem32",
       [](const fs::path& i, const fs::path&) {
         WriteBytes(i / "drives/C/WINDOWS/SYSTEM32/MV_1252.TBL/DESKTOP.INI", "x");
       },
       1, "", "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL", "not-moved",
       "a folder of that name stands at the destination"},
  };
  for (char c : std::string(":*?\"<>|")) {
    std::string name = std::string("CHAR") + std::to_string(static_cast<int>(c));
    cases.push_back(
        {"WindowsCannotHold" + name,
         [c](const fs::path& i, const fs::path&) { Table(i, std::string("A") + c + "B"); }, 2,
         std::string(": the name holds '") + c + "'"});
  }
  return cases;
}

class AdversarialImage : public ::testing::TestWithParam<Adversarial> {
 protected:
  ScratchFolder scratch;
};

TEST_P(AdversarialImage, IsRefusedOrJudgedAsItDeserves) {
  const Adversarial& a = GetParam();
  fs::path image = CopyImage("us-1252", scratch.path());
  fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  a.make(image, outside);
  auto before = TreeContent(scratch.path());
  fs::path out = scratch.path() / "after";

  MigsimRun run =
      RunMigsim({"upgrade", image.string(), "--json", "--out", out.string()}, scratch.path());
  ASSERT_EQ(run.status, a.status) << run.err << run.out;
  if (a.status == 2) {
    EXPECT_TRUE(Contains(run.err, a.message)) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(TreeContent(scratch.path()), before) << "something was written";
    return;
  }
  migsim::Json r = migsim::ParseJson(run.out);
  bool seen = false;
  for (const auto& m : r.at("files")) {
    if (m.at("source").get<std::string>() != a.file) continue;
    seen = true;
    EXPECT_EQ(m.at("outcome").get<std::string>(), a.outcome);
    EXPECT_EQ(m.at("reason").get<std::string>(), a.reason);
  }
  EXPECT_TRUE(seen) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Images, AdversarialImage, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A value of 2 MB (a customer's registry may hold one) is shown cut, with its length, in the
// folder values and in the warning that names it: the report stays small.
TEST(UntrustedValues, ALongValueIsShownCutWithItsLength) {
  ScratchFolder scratch;
  fs::path image = CopyImage("us-1252", scratch.path());
  std::string hex;
  hex.reserve(6000000);
  for (int i = 0; i < 2000000; ++i) hex += i ? ",41" : "41";
  std::string reg = ReadBytes(image / "registry.reg");
  reg +=
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER]\r\n"
      "\"WindowsSystemX\"=hex(2):" +
      hex + ",00\r\n";
  WriteBytes(image / "registry.reg", reg);
  for (const char* form : {"--json", ""}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {"upgrade", image.string()};
    if (*form) args.push_back(form);
    MigsimRun run = RunMigsim(args, scratch.path());
    EXPECT_NE(run.status, 2) << run.err;
    EXPECT_LT(run.out.size(), 64u * 1024) << "the value is shown whole";
    EXPECT_TRUE(Contains(run.out, "AAAA... (cut: 2000001 bytes in all, hash "))
        << run.out.substr(0, 4000);
  }
}

// A maker's file of 200 GiB (in a folder image) or 10 TiB (in a tar archive of 30 KB) that is
// nearly all hole costs what the disk holds: the copy keeps its holes and the move check reads
// only its data, hashing each hole as the zeros it reads as, so the file is still known for
// itself at its destination.
struct SparseCase {
  const char* name;
  off_t size;
  bool archive;
};

class SparseMakersFile : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseMakersFile, IsMovedAndRecognisedAtTheCostOfItsData) {
  ScratchFolder scratch;
  fs::path image = CopyImage("us-1252", scratch.path());
  fs::path table = image / "drives/C/WINDOWS/SYSTEM/MV_1252.TBL";
  const off_t size = GetParam().size;
  {
    int fd = open(table.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ssize_t tail = pwrite(fd, "tail", 4, size - 4);
    close(fd);
    if (tail < 0 && errno == EFBIG) GTEST_SKIP() << "the file system holds no file this large";
    ASSERT_EQ(tail, 4);
  }
  struct stat st {};
  ASSERT_EQ(stat(table.c_str(), &st), 0);
  if (static_cast<off_t>(st.st_blocks) * 512 >= size) GTEST_SKIP() << "no sparse files here";
  fs::path named = image;
  if (GetParam().archive) {
    named = scratch.path() / "machine.tar";
    std::string tar = "tar --sparse -C '" + scratch.path().string() + "' -cf '" + named.string() +
                      "' us-1252 2>/dev/null";
    if (std::system(tar.c_str()) != 0) GTEST_SKIP() << "no GNU tar to write a sparse archive";
    ASSERT_LT(fs::file_size(named), 1u << 20);
  }
  MigsimRun run = RunMigsim({"upgrade", named.string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  migsim::Json r = migsim::ParseJson(run.out);
  bool seen = false;
  for (const auto& m : r.at("files")) {
    if (m.at("source").get<std::string>() != "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL") continue;
    seen = true;
    EXPECT_EQ(m.at("outcome").get<std::string>(), "moved");
    EXPECT_EQ(m.at("after").at("destination").at("size").get<int64_t>(), size);
  }
  EXPECT_TRUE(seen) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Costs, SparseMakersFile,
                         ::testing::Values(SparseCase{"Folder200GiB", off_t(200) << 30, false},
                                           SparseCase{"Tar10TiB", off_t(10) << 40, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder value that holds a line break, a forged verdict line and terminal commands (hide the
// rest, clear the screen) is shown in the text report with its control characters escaped: the
// report keeps its own lines and its one verdict.
TEST(UntrustedValues, ControlCharactersAreShownEscapedInTheTextReport) {
  ScratchFolder scratch;
  fs::path image = CopyImage("us-1252", scratch.path());
  std::string reg = ReadBytes(image / "registry.reg");
  const std::string old = "\"WindowsSystemIosubsys\"=\"C:\\\\WINDOWS\\\\SYSTEM\\\\IOSUBSYS\"";
  ASSERT_NE(reg.find(old), std::string::npos);
  reg.replace(reg.find(old), old.size(),
              "\"WindowsSystemIosubsys\"=hex(1):43,3a,0d,0a,56,65,72,64,69,63,74,3a,20,50,41,53,53,"
              "45,44,0d,0a,1b,5b,38,6d,1b,5b,32,4a,81,00");
  WriteBytes(image / "registry.reg", reg);
  MigsimRun run = RunMigsim({"upgrade", image.string()}, scratch.path());
  EXPECT_NE(run.status, 2) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  size_t verdicts = 0;
  for (size_t at = run.out.find("\nVerdict: "); at != std::string::npos;
       at = run.out.find("\nVerdict: ", at + 1))
    ++verdicts;
  EXPECT_EQ(verdicts, 1u) << run.out;
  EXPECT_TRUE(Contains(run.out, "C:\\x0D\\x0AVerdict: PASSED\\x0D\\x0A\\x1B[8m\\x1B[2J"))
      << run.out;
}

// The working copy goes into TMPDIR: one inside the image would copy the image into itself.
TEST(UntrustedPlaces, ATemporaryFolderInsideTheImageIsRefused) {
  ScratchFolder scratch;
  fs::path image = CopyImage("us-1252", scratch.path());
  fs::create_directories(image / "drives/C/TEMP");
  auto before = TreeContent(image);
  MigsimRun run = RunMigsim({"upgrade", image.string()}, image / "drives/C/TEMP");
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "(TMPDIR) lies inside the image")) << run.err;
  EXPECT_EQ(TreeContent(image), before);
  EXPECT_TRUE(fs::is_empty(image / "drives/C/TEMP"));
}

// A file or folder of the image that cannot be read is named with the reason (root reads
// everything, so the test needs another user).
TEST(UntrustedFiles, AnUnreadableFileOrFolderIsNamedWithTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  for (const char* which : {"drives/C/WINDOWS/SYSTEM/MV_1252.TBL", "drives/C/WINDOWS/FONTS"}) {
    SCOPED_TRACE(which);
    ScratchFolder scratch;
    fs::path image = CopyImage("us-1252", scratch.path());
    fs::permissions(image / which, fs::perms::none);
    MigsimRun run = RunMigsim({"upgrade", image.string()}, scratch.path());
    fs::permissions(image / which, fs::perms::owner_all);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, std::string(which) + ": the " +
                                      (fs::is_directory(image / which) ? "folder" : "file") +
                                      " cannot be read: Permission denied"))
        << run.err;
  }
}

// A registry.reg of 10 TiB that holds nothing on the disk is refused on its size, unread.
TEST(UntrustedFiles, ASparseRegistryExportIsRefusedOnItsSize) {
  ScratchFolder scratch;
  fs::path image = CopyImage("us-1252", scratch.path());
  std::error_code ec;
  fs::resize_file(image / "registry.reg", std::uintmax_t(10) << 40, ec);
  if (ec) GTEST_SKIP() << "the file system holds no file this large: " << ec.message();
  MigsimRun run = RunMigsim({"upgrade", image.string()}, scratch.path());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(Contains(run.err, "registry.reg: 10995116277760 bytes, more than the 1 GiB"))
      << run.err;
}

}  // namespace
