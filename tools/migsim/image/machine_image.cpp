#include "migsim/image/machine_image.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "migsim/base/lines.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/image_check.h"
#include "migsim/image/input_text.h"
#include "migsim/image/machine_files.h"
#include "migsim/image/registry_facts.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// The ANSI code pages of Windows 9x systems that the rehearsal knows how to set up.
bool IsAnsiCodePage(unsigned cp) {
  return cp == 874 || cp == 932 || cp == 936 || cp == 949 || cp == 950 ||
         (cp >= 1250 && cp <= 1258);
}

std::string Head(const std::string& text) { return TextHead(text); }

// The longest user name Windows takes (UNLEN), in characters.
constexpr size_t MaxUserName = 256;

// A value keeps the line it came from, because its path or drive checks run in LoadMachineImage,
// after parsing, and still have to name that line through Fail.
struct IniValue {
  std::string text;  // UTF-8
  int line = 0;
};

// Reads machine.ini in two steps that must keep their order: FindCodePage works on the raw lines,
// and Parse needs its result to decode them. Value, Users and Drives have nothing to give until
// Parse has returned, and what they hand out points into the reader, which has to outlive it.
class MachineIniReader {
 public:
  MachineIniReader(std::string shown, const std::string& bytes) : shown_(std::move(shown)) {
    bytes_ = bytes;
    utf8Mode_ = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    // The mark is cut off so that it does not stick to the first line's '['; bytes_ keeps it. It
    // holds no line end, so index i in rawLines_ is line i + 1 in either mode.
    rawLines_ = SplitLines(utf8Mode_ ? bytes.substr(3) : bytes);
  }

  [[noreturn]] void Fail(int line, const std::string& what) const {
    if (line > 0) throw ImageError(shown_ + ": line " + std::to_string(line) + ": " + what);
    throw ImageError(shown_ + ": " + what);
  }

  // The code page is needed to read the rest, so it is looked up first. Its line is plain
  // ASCII, and the start of a line is always the start of a character.
  unsigned FindCodePage() const {
    // Forms of text the file cannot be read in, told apart before anything looks for a key.
    if (bytes_.rfind("\xFF\xFE", 0) == 0 || bytes_.rfind("\xFE\xFF", 0) == 0)
      Fail(0,
           "UTF-16 text, which machine.ini cannot be; save it in the machine's code page, or "
           "as UTF-8 with a byte order mark");
    if (size_t zero = bytes_.find('\0'); zero != std::string::npos)
      Fail(static_cast<int>(std::count(bytes_.begin(), bytes_.begin() + zero, '\n')) + 1,
           "a zero byte, which is no text (UTF-16 without its byte order mark?)");
    if (bytes_.find('\n') == std::string::npos && bytes_.find('\r') != std::string::npos)
      Fail(0, "its lines end in CR alone; save it with CRLF or LF line ends");
    std::optional<unsigned> cp;
    int cpLine = 0;
    for (size_t i = 0; i < rawLines_.size(); ++i) {
      std::string t = Trim(rawLines_[i]);
      // Sections are not looked at here, so a CodePage line counts wherever it stands. One outside
      // [Machine] is refused later by Parse, which knows the key in that section only.
      if (AsciiLower(t.substr(0, 8)) != "codepage") continue;
      std::string rest = Trim(t.substr(8));
      if (rest.empty() || rest[0] != '=') continue;
      std::string digits = Trim(rest.substr(1));
      int line = static_cast<int>(i) + 1;
      // Six digits at most keep std::stoul far from overflow; a number that is no code page, such
      // as 999999, passes here and is refused below.
      if (digits.empty() || digits.size() > 6 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        Fail(line, "CodePage must be a number such as 932 or 1252, not '" + Head(digits) + "'");
      if (cp) Fail(line, "CodePage given twice (first on line " + std::to_string(cpLine) + ")");
      cp = static_cast<unsigned>(std::stoul(digits));
      cpLine = line;
    }
    if (!cp) {
      // A slip of the key's name is the likelier fault than a file without one.
      for (size_t i = 0; i < rawLines_.size(); ++i) {
        std::string t = Trim(rawLines_[i]);
        size_t eq = t.find('=');
        if (t.empty() || t[0] == ';' || t[0] == '[' || eq == std::string::npos) continue;
        std::string key = Trim(t.substr(0, eq));
        if (!NearestName(key, {"CodePage"}).empty())
          Fail(static_cast<int>(i) + 1,
               "unknown key '" + Head(key) +
                   "'; did you mean CodePage? ([Machine] has no CodePage)");
      }
      Fail(0, "[Machine] has no CodePage");
    }
    // A code page must be in the list above and also be supported by the host. The message repeats
    // the list of IsAnsiCodePage and has to change with it.
    if (!IsAnsiCodePage(*cp) || !HostIsCodePageSupported(*cp))
      Fail(cpLine, "unknown code page " + std::to_string(*cp) +
                       " (known: 874, 932, 936, 949, 950, 1250 to 1258)");
    return *cp;
  }

  void Parse(unsigned cp) {
    std::string section;
    std::map<std::string, int> sectionLines;
    for (size_t i = 0; i < rawLines_.size(); ++i) {
      int line = static_cast<int>(i) + 1;
      const std::string& raw = rawLines_[i];
      // A zero byte would end every name made of the text early: a drive folder "\0x" would
      // name the image folder itself, and its check would then walk it again without end.
      if (raw.find('\0') != std::string::npos) Fail(line, "a zero byte, which is no text");
      std::string text;
      if (utf8Mode_) {
        if (!IsUtf8(raw)) Fail(line, "not UTF-8 text (the file starts with a UTF-8 mark)");
        text = raw;
      } else {
        if (!IsCodePageText(cp, raw))
          Fail(line, "bytes that are no text in code page " + std::to_string(cp));
        // From here on the text is UTF-8, where an ASCII byte is always that ASCII character. In
        // the raw bytes it need not be: in code page 932 the character 表 is 95 5C, and its second
        // byte looks like a backslash. Searching for ']' or '\' before decoding could split a
        // character.
        text = ToUtf8(cp, raw);
      }
      text = Trim(text);
      if (text.empty() || text[0] == ';') continue;
      if (text[0] == '[') {
        // A lone '[' fails here as well. What passes has at least two characters, so size() - 2
        // below cannot wrap; '[]' gives an empty name and ends as an unknown section.
        if (text.back() != ']') Fail(line, "a section name must end with ']'");
        std::string name = Trim(text.substr(1, text.size() - 2));
        std::string lower = AsciiLower(name);
        if (lower != "machine" && lower != "upgrade" && lower != "users" && lower != "drives") {
          std::string near = NearestName(name, {"Machine", "Upgrade", "Users", "Drives"});
          Fail(line, "unknown section [" + Head(name) + "]" +
                         (near.empty() ? "" : "; did you mean [" + near + "]?") +
                         " (known: [Machine], [Upgrade], [Users], [Drives])");
        }
        // emplace leaves an existing entry alone, so on a repeat `it` points at the first one,
        // whose line the message needs. values_ and userLines_ are filled the same way.
        auto [it, fresh] = sectionLines.emplace(lower, line);
        if (!fresh)
          Fail(line, "section [" + Head(name) + "] given twice (first on line " +
                         std::to_string(it->second) + ")");
        section = lower;
        continue;
      }
      if (section.empty()) Fail(line, "text before the first section; begin with [Machine]");
      if (section == "users") {
        AddUser(line, text);
        continue;
      }
      size_t eq = text.find('=');
      if (eq == std::string::npos) Fail(line, "expected key=value, found '" + Head(text) + "'");
      std::string key = Trim(text.substr(0, eq));
      std::string value = Trim(text.substr(eq + 1));
      if (key.empty()) Fail(line, "a key is missing before '='");
      if (section == "drives") {
        AddDrive(line, key, value);
        continue;
      }
      static const std::map<std::string, std::vector<std::string>> known = {
          {"machine", {"CodePage", "Windows"}},
          {"upgrade", {"SystemRoot", "CommonTemplates", "WorkingDirectory"}}};
      // Only machine and upgrade arrive here: an empty section, users and drives were dealt with
      // above and other names were refused. So at() finds its entry; a new section needs one in
      // `known` or a branch of its own.
      const auto& keys = known.at(section);
      auto match = std::find_if(keys.begin(), keys.end(),
                                [&](const std::string& k) { return EqualNoCase(k, key); });
      if (match == keys.end()) {
        std::string list;
        for (const auto& k : keys) list += (list.empty() ? "" : ", ") + k;
        std::vector<std::string> everywhere = {"CodePage", "Windows", "SystemRoot",
                                               "CommonTemplates", "WorkingDirectory"};
        std::string near = NearestName(key, keys);
        if (near.empty()) near = NearestName(key, everywhere);
        Fail(line, "unknown key '" + Head(key) + "' in [" + SectionTitle(section) + "]" +
                       (near.empty() ? "" : "; did you mean " + near + "?") + " (known: " + list +
                       ")");
      }
      // Stored under the spelling in `known`, not the one in the file, so that a line
      // WINDOWS=C:\WINDOWS is found by Value("Windows").
      auto [it, fresh] = values_.emplace(*match, IniValue{value, line});
      if (!fresh)
        Fail(line, *match + " given twice (first on line " + std::to_string(it->second.line) + ")");
    }
    if (!sectionLines.count("machine")) Fail(0, "the section [Machine] is missing");
    if (!sectionLines.count("drives") || drives_.empty())
      Fail(0, "no drive is listed; [Drives] needs a line such as C=drives/C");
    // LoadMachineImage dereferences Value("Windows") without a test and relies on this check.
    if (!values_.count("Windows")) Fail(0, "[Machine] has no Windows (the old Windows folder)");
  }

  // Returns null for a key that was not given. A key given without a value has an entry with empty
  // text instead, and LoadMachineImage uses the difference for CommonTemplates.
  const IniValue* Value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  const std::vector<IniValue>& Users() const { return users_; }
  const std::vector<std::pair<char, IniValue>>& Drives() const { return drives_; }

 private:
  static std::string SectionTitle(const std::string& lower) {
    std::string t = lower;
    t[0] = static_cast<char>(t[0] - 'a' + 'A');
    return t;
  }

  void AddUser(int line, const std::string& name) {
    static const std::string forbidden = "\"/\\[]:;|=,+*?<>";
    // In UTF-8 the bytes of a character beyond ASCII are all 0x80 or more, so a search byte by
    // byte cannot hit the middle of one. The cast keeps those bytes from counting as negative and
    // thus as below 0x20.
    for (char c : name)
      if (forbidden.find(c) != std::string::npos || static_cast<unsigned char>(c) < 0x20)
        Fail(line, "the user name '" + Head(name) + "' holds '" + std::string(1, c) +
                       "', which Windows user names cannot hold");
    size_t characters = Utf8CharacterCount(name);
    if (characters > MaxUserName)
      Fail(line, "the user name '" + Head(name) + "' has " + std::to_string(characters) +
                     " characters; Windows user names have at most " + std::to_string(MaxUserName));
    // One lookup a name, so that a long [Users] costs its length.
    auto [it, fresh] = userLines_.emplace(AsciiLower(name), line);
    if (!fresh)
      Fail(line,
           "user " + name + " listed twice (first on line " + std::to_string(it->second) + ")");
    users_.push_back({name, line});
  }

  void AddDrive(int line, const std::string& key, const std::string& value) {
    std::string k = key;
    // 'c:' and 'C' name the same drive. Letters are stored in upper case, which is what pathValue
    // compares with.
    if (k.size() == 2 && k[1] == ':') k.pop_back();
    if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0])))
      Fail(line, "a drive is named by one letter, such as C=drives/C; found '" + Head(key) + "'");
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    for (const auto& [l, v] : drives_)
      if (l == letter)
        Fail(line, std::string("drive ") + letter + ": listed twice (first on line " +
                       std::to_string(v.line) + ")");
    if (value.empty()) Fail(line, std::string("drive ") + letter + ": has no folder");
    drives_.push_back({letter, IniValue{value, line}});
  }

  std::string shown_;
  std::string bytes_;
  bool utf8Mode_ = false;
  std::vector<std::string> rawLines_;
  std::map<std::string, IniValue> values_;
  std::vector<IniValue> users_;
  std::unordered_map<std::string, int> userLines_;  // ASCII-folded name -> line
  std::vector<std::pair<char, IniValue>> drives_;
};

// A drive folder must stay inside the image: walked from the image folder without following
// a link, its real path is the image's with the folder's components after it.
fs::path DriveFolder(const MachineIniReader& ini, const fs::path& image, int line,
                     const std::string& folder) {
  if (folder.size() > 1024)
    ini.Fail(line,
             "the drive folder '" + Head(folder) + "' is longer than an image's folder may be");
  fs::path rel(folder);
  if (rel.is_absolute() || folder.find('\\') != std::string::npos)
    ini.Fail(line, "a drive folder is a path inside the image with '/', such as drives/C; found '" +
                       Head(folder) + "'");
  fs::path real;
  std::string error = ResolveDriveFolder(image, folder, &real);
  if (!error.empty()) ini.Fail(line, error);
  return real;
}

}  // namespace

MachineImage LoadMachineImage(const fs::path& folder, const std::string& name,
                              StandInAfterLoad after) {
  MachineImage image;
  image.folder = folder;
  image.name = name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw ImageError(name + ": no such image folder or tar archive");
  // The working copy is made in the temporary folder: inside the image it would copy itself.
  {
    // Both paths are resolved first, so that links and '..' do not hide the nesting. A path that
    // cannot be resolved comes out empty, and then nothing is compared.
    fs::path temp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
    // Hides the MachineImage of the same name until this block ends.
    fs::path image = fs::weakly_canonical(folder, ec);
    auto t = temp.begin();
    bool inside = !temp.empty() && !image.empty();
    // Compares whole components, not text: with the image /data/img, the temporary folder
    // /data/img/tmp lies inside and /data/img2 does not. The image folder itself counts as inside.
    for (auto i = image.begin(); inside && i != image.end(); ++i, ++t)
      inside = i->empty() || (t != temp.end() && *t == *i);
    if (inside)
      throw ImageError(name + ": the temporary folder " + temp.string() +
                       " (TMPDIR) lies inside the image, which a rehearsal never writes; set "
                       "TMPDIR to a folder outside it");
  }

  std::string iniShown = name + "/machine.ini";
  image.machineIni = ReadImageFile(folder, "machine.ini", iniShown);
  MachineIniReader ini(iniShown, image.machineIni);
  image.codePage = ini.FindCodePage();
  HostResetMachine();
  // The same call before the registry import goes untested, as the number has been accepted here.
  if (!HostSetAnsiCodePage(image.codePage))
    throw ImageError(iniShown + ": code page " + std::to_string(image.codePage) +
                     " cannot be set up on this host");
  // Has to come before Parse: in code page 1252 the UTF-8 bytes of é (C3 A9) are valid text, read
  // as two characters, and Parse would take the garbled name without complaint.
  if (image.machineIni.rfind("\xEF\xBB\xBF", 0) != 0) {
    if (int line = Utf8LineOfText(image.machineIni, image.codePage))
      ini.Fail(line, "UTF-8 text, but without a byte order mark machine.ini is read as code page " +
                         std::to_string(image.codePage) +
                         " and its names would come out garbled. Save it in code page " +
                         std::to_string(image.codePage) +
                         ", or as UTF-8 with a byte order mark, which migsim reads as UTF-8");
  }
  ini.Parse(image.codePage);

  for (const auto& [letter, value] : ini.Drives())
    image.drives.push_back({letter, value.text, DriveFolder(ini, folder, value.line, value.text)});
  {
    // One folder of the image is one drive: a drive inside another would be copied, searched
    // and written twice.
    std::vector<fs::path> reals;
    // reals, image.drives and ini.Drives() share one order, so the two indices that come back fit
    // all three.
    for (const DriveSpec& d : image.drives) reals.push_back(d.host);
    size_t outer = 0, inner = 0;
    if (OverlappingDrives(reals, &outer, &inner)) {
      const auto& in = ini.Drives()[inner];
      const auto& out = ini.Drives()[outer];
      ini.Fail(in.second.line,
               std::string("drive ") + in.first + ": (" + in.second.text + ") " +
                   (reals[inner] == reals[outer] ? "is the same folder as" : "lies inside") +
                   " drive " + out.first + ": (" + out.second.text +
                   "); each drive needs a folder of its own");
    }
  }

  auto toAnsi = [&](const IniValue& v, const std::string& what) {
    std::string ansi;
    if (!ToAnsi(image.codePage, v.text, &ansi))
      ini.Fail(v.line, what + " '" + Head(v.text) + "' has no form in code page " +
                           std::to_string(image.codePage));
    return ansi;
  };
  // A Windows path of the machine: absolute, on a listed drive, short enough for the module's
  // 260-byte buffers.
  auto pathValue = [&](const IniValue& given, const std::string& key) {
    // A folder written with a trailing backslash (D:\WINDOWS\) is the folder without it; the
    // root keeps its one (D:\).
    IniValue v = given;
    while (v.text.size() > 3 && v.text.back() == '\\') v.text.pop_back();
    if (v.text.size() > 4 * 259)  // longer than any path of 259 bytes in a code page
      ini.Fail(v.line, key + " is " + std::to_string(v.text.size()) +
                           " bytes long; Windows paths hold at most 259");
    std::string ansi = toAnsi(v, key);
    const std::string& t = v.text;
    if (t.size() < 3 || !std::isalpha(static_cast<unsigned char>(t[0])) || t[1] != ':' ||
        t[2] != '\\')
      ini.Fail(v.line, key + " must be an absolute Windows path such as C:\\WINDOWS, not '" +
                           Head(t) + "'");
    if (t.find('/') != std::string::npos)
      ini.Fail(v.line,
               key + " is a Windows path and separates folders with '\\': '" + Head(t) + "'");
    if (std::string fault = WindowsPathFault(t); !fault.empty())
      ini.Fail(v.line, key + " " + fault);
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    bool listed = std::any_of(image.drives.begin(), image.drives.end(),
                              [&](const DriveSpec& d) { return d.letter == letter; });
    if (!listed)
      ini.Fail(v.line, key + " lies on drive " + letter + ":, which [Drives] does not list");
    if (ansi.size() > 259)
      ini.Fail(v.line, key + " is " + std::to_string(ansi.size()) +
                           " bytes long; Windows paths hold at most 259");
    // The image's drives hold names in UTF-8, where a name of 255 ANSI characters can take
    // more than the 255 bytes a host file name may have.
    for (size_t at = 3; at < t.size();) {
      // The last name has no backslash after it and ends with the text; `at` then steps past the
      // size and the loop stops. In code page 874, a name of 85 Thai letters is 255 bytes here and
      // passes, while 86 letters make 258 and are refused.
      size_t end = t.find('\\', at);
      if (end == std::string::npos) end = t.size();
      if (end - at > 255)
        ini.Fail(v.line, key + " has a folder name of " + std::to_string(end - at) +
                             " bytes in UTF-8; the image's drives hold names of at most 255");
      at = end + 1;
    }
    return ansi;
  };

  const IniValue* windows = ini.Value("Windows");
  image.windowsAnsi = pathValue(*windows, "Windows");
  char windowsDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(windows->text[0])));

  if (const IniValue* v = ini.Value("SystemRoot")) {
    image.systemRootAnsi = pathValue(*v, "SystemRoot");
  } else {
    image.systemRootAnsi = image.windowsAnsi;
  }
  // Three cases: a given path is checked like the others; a key given without a value leaves the
  // field empty, so that no templates folder is recorded; a missing key takes the default on
  // SystemRoot's drive. With SystemRoot D:\WINNT that is D:\Documents and Settings\All
  // Users\Templates. An empty SystemRoot or WorkingDirectory, by contrast, is refused by
  // pathValue.
  if (const IniValue* v = ini.Value("CommonTemplates")) {
    if (!v->text.empty()) image.commonTemplatesAnsi = pathValue(*v, "CommonTemplates");
  } else {
    image.commonTemplatesAnsi =
        std::string(1, image.systemRootAnsi[0]) + ":" + DefaultCommonTemplates;
  }
  if (const IniValue* v = ini.Value("WorkingDirectory")) {
    image.workingDirectoryAnsi = pathValue(*v, "WorkingDirectory");
  } else {
    image.workingDirectoryAnsi = std::string(1, windowsDrive) + ":" + DefaultWorkingDirectory;
  }
  for (const IniValue& u : ini.Users()) image.usersAnsi.push_back(toAnsi(u, "the user name"));

  for (const DriveSpec& d : image.drives)
    CheckDriveTree(d.host, image.codePage, name + "/" + d.folder, std::string(1, d.letter) + ":");

  // pathValue tests how a path is written and that its drive is listed. Whether the folder exists
  // is asked here, and of the Windows folder alone.
  DriveFolders drives{image.codePage, {}};
  for (const DriveSpec& d : image.drives) drives.drives.push_back({d.letter, d.host});
  if (!FolderExists(drives, image.windowsAnsi))
    ini.Fail(windows->line,
             "the Windows folder " + windows->text + " is not on its drive in the image");

  std::string regShown = name + "/registry.reg";
  std::string note;
  image.registry = RegistryAsAnsi(ReadImageFile(folder, "registry.reg", regShown), image.codePage,
                                  regShown, &note);
  if (!note.empty()) image.notes.push_back(note);
  // The registry is checked by importing it as the engines do: into a reset machine, a 9x
  // machine's export taken as it is, in the image's code page.
  std::string error;
  HostResetMachine();
  HostSetAnsiCodePage(image.codePage);
  HostSetPersonality(HostPersonality::Windows9x);
  if (!HostRegistryImport(image.registry, &error)) {
    HostResetMachine();
    throw ImageError(regShown + ": " + error);
  }
  ReadRegistryFactsOfStandIn(&image);
  if (after == StandInAfterLoad::Reset) HostResetMachine();
  return image;
}

}  // namespace migsim
