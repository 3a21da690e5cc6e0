/*
 * Builds a registry tree in memory from one seeded random stream, then writes it out as REGEDIT4
 * text. The fixed top keys come first, then sections whose sizes are mostly fractions of the CLSID
 * count, and last the program settings, which fill the tree up to the requested totals. The
 * sections add to the tree through a few helpers that keep names apart and keep the running counts
 * the last step reads. The text follows the order in which keys were made. A draw added, removed
 * or moved changes what is drawn after it.
 */
#include "hklm_generator.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---- Randomness that is the same on every machine -------------------------------------------

struct Random {
  // The whole state is this one number. It grows by a fixed odd step and wraps modulo 2^64, which
  // unsigned arithmetic defines, so the sequence depends on the seed alone and not on a library's
  // generator.
  uint64_t state;
  uint64_t Next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n-1 by remainder, so n must not be 0. The slight bias of the remainder does not
  // matter at these small ranges.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  // Chance(40) holds for the draws 0 to 39 of 0 to 99. It uses up one draw whatever the outcome,
  // so changing a percentage alone does not shift the stream at that point.
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  template <size_t N>
  const char* Pick(const char* const (&words)[N]) { return words[Below(N)]; }
};

// The word tables are part of the output: Pick takes the draw modulo the table's length, so adding
// or reordering a word gives another file for the same seed.
const char* const kVendors[] = {
    "Adaptec", "Borland", "Corel", "Creative Technology", "Diamond Multimedia", "Hewlett-Packard",
    "Intuit", "Jasc Software", "Lernout & Hauspie", "Logitech", "Macromedia", "McAfee",
    "Netscape", "Nico Mak Computing", "Real", "Symantec", "Ulead Systems", "Qualcomm",
    "Mirabilis", "Nullsoft", "Sierra", "Broderbund", "Mindscape", "Caere", "Iomega", "Kodak",
    "Canon", "Epson", "Seagate Software", "Inso", "Visioneer", "Adobe", "Attachmate", "Inprise",
    "Quarterdeck", "Cyberlink", "Xing Technology", "Voyetra", "ATI Technologies", "S3",
    "Matrox", "3Dfx Interactive", "Aureal", "Yamaha", "Ensoniq", "U.S. Robotics", "Rockwell",
    "Lucent", "Zoom Telephonics", "Micrografx", "Visio", "Lotus", "WordPerfect", "Café Logiciel",
    "Éditions Numériques", "Société Générale de Logiciels", "Müller Software", "Björk Data"};
const char* const kProducts[] = {
    "Acrobat", "Reader", "PhotoImpact", "Paint Shop Pro", "WinZip", "Norton AntiVirus",
    "Norton Utilities", "VirusScan", "Navigator", "Communicator", "RealPlayer", "Eudora", "ICQ",
    "Winamp", "Quicken", "QuickTime", "Director", "Shockwave", "Flash", "Dreamweaver",
    "CorelDRAW", "WordPerfect Suite", "Delphi", "C++Builder", "PowerDVD", "Easy CD Creator",
    "DirectCD", "PageKeeper", "OmniPage", "TextBridge", "PaperPort", "Imaging", "ScanWizard",
    "Mouseware", "SoundFont Bank Manager", "AudioHQ", "Wave Studio", "Media Player", "Catalyst",
    "Visio Standard", "SmartSuite", "Organizer", "Approach", "Freelance Graphics", "1-2-3",
    "Extra! Personal Client", "Reflection", "Hyperterminal Private Edition", "ZipMagic",
    "CleanSweep", "Uninstaller", "First Aid", "Partition Magic", "Drive Image", "Ghost",
    "Éditeur de Texte", "Rechnungsprüfer"};
const char* const kThings[] = {
    "Document", "Control", "Viewer", "Player", "Editor", "Browser", "Printer", "Scanner",
    "Toolbar", "Property Page", "Shell Extension", "Context Menu Handler", "Icon Handler",
    "Column Provider", "Data Source", "Recordset", "Connection", "Command", "Parameter",
    "Font", "Picture", "Sound", "Movie", "Sprite", "Timer", "Marquee", "Calendar", "Grid",
    "TreeView", "ListView", "ImageList", "Slider", "Progress", "Animation", "Tab Strip",
    "Status Bar", "Rich Text", "Masked Edit", "Common Dialog", "Winsock", "Inet", "Comm",
    "Chart", "Map", "Outline", "Spin", "Gauge", "Key State", "Sheridan Tabs", "Data Bound Grid"};
const char* const kSettingWords[] = {
    "Options", "Settings", "Preferences", "Recent File List", "Window", "Toolbar", "Layout",
    "Printing", "Directories", "Display", "Fonts", "Colors", "Spelling", "AutoCorrect",
    "Plugins", "Filters", "Codecs", "Skins", "History", "Bookmarks", "Proxy", "Network",
    "Mail", "News", "Accounts", "Identities", "Scanner", "Devices", "Help", "Tips", "Update",
    "Registration", "Install", "Components", "Languages", "Templates", "Macros", "Keyboard"};
const char* const kValueWords[] = {
    "Path", "InstallDir", "Version", "Language", "LastUsed", "WindowPos", "Maximized",
    "ShowToolbar", "ShowStatusBar", "AutoSave", "AutoSaveMinutes", "Units", "DefaultFolder",
    "TempFolder", "CacheSize", "FontName", "FontSize", "BackColor", "ForeColor", "Zoom",
    "GridSize", "SnapToGrid", "Confirm", "Sound", "Beep", "MRU1", "MRU2", "MRU3", "MRU4",
    "MRU5", "MRUList", "Serial", "Company", "User", "Server", "Port", "Timeout", "Retries",
    "Quality", "Resolution", "Brightness", "Contrast", "PaperSize", "Orientation", "Copies",
    "Duplex", "Tray", "Skin", "Volume", "Balance", "Equalizer", "Shuffle", "Repeat"};
const char* const kDlls[] = {
    "OLEAUT32.DLL", "SHDOCVW.DLL", "MSHTML.DLL", "URLMON.DLL", "SHELL32.DLL", "OLE32.DLL",
    "COMCTL32.OCX", "MSCOMCTL.OCX", "COMDLG32.OCX", "MSINET.OCX", "MSWINSCK.OCX", "RICHTX32.OCX",
    "MSFLXGRD.OCX", "TABCTL32.OCX", "MSMASK32.OCX", "DBGRID32.OCX", "MSCHART.OCX", "QUARTZ.DLL",
    "DSOUND.DLL", "DDRAW.DLL", "MSDXM.OCX", "AMSTREAM.DLL", "DXTRANS.DLL", "WEBCHECK.DLL",
    "MSRATING.DLL", "INETCPL.CPL", "MLANG.DLL", "JSCRIPT.DLL", "VBSCRIPT.DLL", "SCRRUN.DLL"};
// Used in two ways: Devices draws from this table, while DriverClasses walks it from end to end. A
// name added here therefore also adds a class key with its full set of driver subkeys.
const char* const kClasses[] = {"Display", "MEDIA", "Modem", "Monitor", "Net", "NetTrans",
                                "NetClient", "NetService", "Ports", "Printer", "hdc", "fdc",
                                "Keyboard", "Mouse", "System", "CDROM", "DiskDrive", "USB",
                                "SCSIAdapter", "Image", "Infrared", "MTD", "PCMCIA"};
const char* const kEnumBuses[] = {"PCI", "ISAPNP", "BIOS", "Root", "MONITOR", "SCSI", "USB",
                                  "HTREE", "ESDI", "FLOP", "PCMCIA", "Network", "LPTENUM"};
const char* const kExtensions[] = {"doc", "txt", "rtf", "htm", "html", "gif", "jpg", "jpeg",
                                   "bmp", "png", "tif", "wav", "mid", "mp3", "avi", "mov", "mpg",
                                   "zip", "arj", "lzh", "pdf", "ps", "xls", "ppt", "mdb", "wri",
                                   "hlp", "chm", "ini", "inf", "reg", "bat", "cmd", "com", "exe",
                                   "dll", "ocx", "cpl", "scr", "ttf", "fon", "cdr", "psp", "eps"};

// ---- The tree, then its text -------------------------------------------------------------------

struct Value {
  // The kind tells Line which field to read: Number uses the number and leaves data empty, while
  // Text and Binary use data.
  enum Kind { Text, Number, Binary } kind;
  std::string name;  // "" is the default value
  std::string data;  // the text, or the bytes
  uint32_t number = 0;
};

// Children are held by pointer, so a Node keeps its address while the vector around it grows. The
// path maps and the list of leaves in Programs hold plain Node pointers and depend on that.
struct Node {
  std::string name;
  std::vector<Value> values;
  std::unordered_map<std::string, int> valueNames;  // lower case, for names kept apart
  std::vector<std::unique_ptr<Node>> children;
};

// In the C locale, which a program starts in, this changes A to Z and leaves bytes above 0x7F as
// they are, so accented letters of different case stay different.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Owns the tree and the random stream for one file. The sections below differ in what they draw,
// but each goes through the same helpers, so the counts and the path maps stay in step with the
// tree.
class Builder {
 public:
  Builder(const HklmShape& shape) : shape_(shape), random_{shape.seed} {}

  // Meant for one call per Builder: a second call would find SOFTWARE taken and build a second
  // tree beside the first, starting with "SOFTWARE 2".
  HklmFile Run() {
    // The top keys and the CurrentVersion branch are made before anything random, so they get
    // their names without a number added.
    Node* software = Key(&root_, "SOFTWARE");
    Node* classes = Key(software, "Classes");
    Node* system = Key(&root_, "System");
    Node* enumKey = Key(&root_, "Enum");
    Key(&root_, "Config");
    Key(&root_, "hardware");
    Key(&root_, "Network");
    Key(&root_, "Security");
    Node* windows = Key(Key(software, "Microsoft"), "Windows");
    Node* current = Key(windows, "CurrentVersion");
    Text(current, "SystemRoot", "C:\\WINDOWS");
    Text(current, "ProductName", "Microsoft Windows 98");
    Text(current, "VersionNumber", "4.10.2222");
    Text(current, "ProgramFilesDir", "C:\\Program Files");
    Text(current, "MediaPath", "C:\\WINDOWS\\MEDIA");

    // The order of these calls is the order of the random draws and of the text. Programs has to
    // come last, because it measures what is still missing after the others have added their keys
    // and values.
    Clsids(Key(classes, "CLSID"));
    Interfaces(Key(classes, "Interface"));
    TypeLibs(Key(classes, "TypeLib"));
    FileTypes(classes);
    Devices(enumKey);
    DriverClasses(Key(Key(Key(system, "CurrentControlSet"), "Services"), "Class"));
    ShellSettings(current);
    Programs(software);

    HklmFile file;
    // Room for 28 MiB is taken at once, so that appending line by line does not copy the growing
    // text again and again.
    file.text.reserve(28u << 20);
    file.text = "REGEDIT4\r\n\r\n";
    std::string path = "HKEY_LOCAL_MACHINE";
    Write(file, root_, path, true);
    // Sections are written in the order they were built, so the GUID drawn last in Clsids is also
    // the last CLSID subkey in the text. It is empty when the shape asks for none.
    file.lastClsid = lastClsid_;
    return file;
  }

 private:
  // A new subkey. Names are kept apart without regard to case, as the registry compares them.
  Node* Key(Node* parent, std::string name) {
    // The first free name wins. With "Toolbar" and "Toolbar 2" already under the parent, a third
    // "toolbar" becomes "toolbar 3". The number is put after the base name each time, so suffixes
    // do not pile up.
    std::string base = name;
    for (int n = 2; byPath_.count(Lower(PathOf(parent) + "\\" + name)); ++n)
      name = base + " " + std::to_string(n);
    byPath_[Lower(PathOf(parent) + "\\" + name)] = nullptr;
    auto child = std::make_unique<Node>();
    child->name = name;
    Node* made = child.get();
    parent->children.push_back(std::move(child));
    // Two maps describe each node: paths_ gives its path as spelled, byPath_ finds it by the
    // lower-case path. Both are filled here alone, so a node renamed or moved later would leave
    // them out of date.
    paths_[made] = PathOf(parent) + "\\" + name;
    byPath_[Lower(paths_[made])] = made;
    // Programs compares this count with the shape. The root is not made through Key and is not
    // counted, which agrees with Write giving it no header.
    ++keys_;
    return made;
  }
  // The subkey of that name, made when missing.
  Node* Sub(Node* parent, const std::string& name) {
    // Used where a key is meant to be shared, such as a bus or a vendor. Key in its place would
    // make "PCI 2" for the second device on the PCI bus.
    auto found = byPath_.find(Lower(PathOf(parent) + "\\" + name));
    return found != byPath_.end() ? found->second : Key(parent, name);
  }
  std::string PathOf(Node* node) {
    // The root has no entry in paths_ and stands for an empty path, so its subkeys are filed as
    // "\SOFTWARE" and so on. The hive's name comes in when the text is written.
    if (node == &root_) return "";
    return paths_[node];
  }
  // A value name not yet in the key, without regard to case.
  static std::string NewValueName(Node* key, std::string name) {
    std::string base = name;
    // emplace tests and reserves the name in one step: it fails while the name is taken, and the
    // next number is tried. A second "Path" becomes "Path2" and a third "Path3". Unlike in key
    // names, no space goes before the number.
    for (int n = 2; !key->valueNames.emplace(Lower(name), 0).second; ++n) name = base + std::to_string(n);
    return name;
  }
  void Text(Node* key, std::string name, std::string text) {
    // The name is settled before the value is stored, so a repeated name adds a value under a new
    // name and does not replace the old one. One call thus means one more value line, which the
    // fill loop in Programs counts on.
    name = NewValueName(key, std::move(name));
    key->values.push_back(Value{Value::Text, std::move(name), std::move(text)});
    ++values_;
  }
  void Number(Node* key, std::string name, uint32_t number) {
    name = NewValueName(key, std::move(name));
    key->values.push_back(Value{Value::Number, std::move(name), {}, number});
    ++values_;
  }
  void Binary(Node* key, std::string name, size_t bytes) {
    name = NewValueName(key, std::move(name));
    std::string data;
    // One draw is used for each byte, so a change of length shifts the stream for all that
    // follows.
    for (size_t i = 0; i < bytes; ++i) data.push_back(static_cast<char>(random_.Below(256)));
    key->values.push_back(Value{Value::Binary, std::move(name), std::move(data)});
    ++values_;
  }

  std::string Guid() {
    char text[48];
    // Two draws fill the 32 digits: a gives the groups of 8, 4 and 4, b those of 4 and 12. With
    // braces and hyphens that is 38 characters and the terminator, which fits the buffer. No test
    // for repeats is needed beyond the one in Key.
    uint64_t a = random_.Next(), b = random_.Next();
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
  }
  std::string ProgramFolder() {
    // Setup programs of the time often wrote the short form.
    if (random_.Chance(40)) {
      // Imitates an 8.3 name: up to six letters or digits in upper case, then "~1". "Éditeur de
      // Texte" gives "DITEUR~1", since in the C locale the accented letter does not pass isalnum.
      std::string shortName;
      for (const char* c = random_.Pick(kProducts); *c && shortName.size() < 6; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) shortName.push_back(static_cast<char>(std::toupper(*c)));
      return "C:\\PROGRA~1\\" + shortName + "~1";
    }
    // Vendor and product are drawn apart from each other, so a folder may pair names that do not
    // belong together. Only the form of the path matters here.
    return std::string("C:\\Program Files\\") + random_.Pick(kVendors) + "\\" + random_.Pick(kProducts);
  }
  std::string ModulePath() {
    // Six in ten modules lie in the system folder under one of a few names, so the same path turns
    // up in many keys, as shared libraries do on a real machine.
    if (random_.Chance(60)) return std::string("C:\\WINDOWS\\SYSTEM\\") + random_.Pick(kDlls);
    std::string name = random_.Pick(kProducts);
    // The file name keeps up to eight letters or digits, the longest base name of the 8.3 form:
    // "Éditeur de Texte" gives DITEURDE. The folder is drawn separately from it.
    std::string shortName;
    for (char c : name)
      if (std::isalnum(static_cast<unsigned char>(c)) && shortName.size() < 8)
        shortName.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return ProgramFolder() + "\\" + shortName + (random_.Chance(70) ? ".DLL" : ".OCX");
  }
  std::string ProgId() {
    std::string v = random_.Pick(kProducts), t = random_.Pick(kThings), out;
    // Spaces are dropped because a ProgID may not hold any: "Éditeur de Texte" and "Tab Strip"
    // give "ÉditeurdeTexte.TabStrip". Repeats are likely, and Key numbers them where they become
    // key names.
    for (char c : v + "." + t)
      if (c != ' ') out.push_back(c);
    return out;
  }

  void Clsids(Node* clsid) {
    // Each round makes one direct subkey of CLSID, so their number is exactly shape.clsids. The
    // optional subkeys below give the entries different sizes, and with that their total varies
    // with the seed.
    for (size_t i = 0; i < shape_.clsids; ++i) {
      std::string guid = Guid();
      lastClsid_ = guid;
      Node* c = Key(clsid, guid);
      Text(c, "", std::string(random_.Pick(kProducts)) + " " + random_.Pick(kThings) +
                      (random_.Chance(50) ? " Class" : " Object"));
      // A class gets one kind of server. The in-process one is a library and carries a threading
      // model; the local one is a program with a command line, for which COM reads no such value.
      if (random_.Chance(85)) {
        Node* server = Key(c, "InprocServer32");
        Text(server, "", ModulePath());
        Text(server, "ThreadingModel", random_.Chance(70) ? "Apartment" : "Both");
      } else {
        Text(Key(c, "LocalServer32"), "", ProgramFolder() + "\\PROGRAM.EXE /Automation");
      }
      if (random_.Chance(50)) Text(Key(c, "ProgID"), "", ProgId() + ".1");
      if (random_.Chance(30)) Text(Key(c, "VersionIndependentProgID"), "", ProgId());
      if (random_.Chance(25)) Text(Key(c, "TypeLib"), "", Guid());
      if (random_.Chance(15)) Text(Key(c, "Version"), "", "1.0");
      if (random_.Chance(12)) {
        Node* cat = Key(c, "Implemented Categories");
        // One to three category keys without values. The count is drawn once, before the loop, so
        // that the bound stays fixed while Guid draws on.
        for (size_t k = 0, n = 1 + random_.Below(3); k < n; ++k) Key(cat, Guid());
      }
      if (random_.Chance(10)) Text(Key(c, "DefaultIcon"), "", ModulePath() + ",0");
      if (random_.Chance(8)) Binary(Key(c, "MiscStatus"), "", 4);
    }
  }

  void Interfaces(Node* interfaces) {
    // Integer division sets the size: 20000 classes give 6666 interfaces.
    for (size_t i = 0; i < shape_.clsids / 3; ++i) {
      Node* f = Key(interfaces, Guid());
      Text(f, "", std::string("I") + random_.Pick(kThings) + (random_.Chance(50) ? "Events" : ""));
      // Drawn once and written to both stub subkeys below, so that the two agree. About six in ten
      // interfaces share the one fixed GUID.
      std::string stub = random_.Chance(60) ? "{00020424-0000-0000-C000-000000000046}" : Guid();
      Text(Key(f, "ProxyStubClsid"), "", stub);
      Text(Key(f, "ProxyStubClsid32"), "", stub);
      // Gives 3 to 42. Three is the least a COM interface can have, as it includes the methods of
      // IUnknown.
      if (random_.Chance(50)) Text(Key(f, "NumMethods"), "", std::to_string(3 + random_.Below(40)));
      if (random_.Chance(40)) {
        Node* lib = Key(f, "TypeLib");
        Text(lib, "", Guid());
        Text(lib, "Version", "1.0");
      }
    }
  }

  void TypeLibs(Node* typeLibs) {
    for (size_t i = 0; i < shape_.clsids / 12; ++i) {
      Node* lib = Key(typeLibs, Guid());
      // Follows the layout COM looks type libraries up by: GUID, version, language number,
      // platform. 20000 classes give 1666 libraries.
      Node* version = Key(lib, random_.Chance(70) ? "1.0" : "2.0");
      Text(version, "", std::string(random_.Pick(kProducts)) + " Type Library");
      Text(Key(Key(version, "0"), "win32"), "", ModulePath());
      Text(Key(version, "FLAGS"), "", "0");
      Text(Key(version, "HELPDIR"), "", "C:\\WINDOWS\\SYSTEM");
    }
  }

  void FileTypes(Node* classes) {
    for (size_t i = 0; i < shape_.clsids / 8; ++i) {
      std::string progId = ProgId();
      Node* type = Key(classes, progId);
      Text(type, "", std::string(random_.Pick(kProducts)) + " " + random_.Pick(kThings));
      Binary(type, "EditFlags", 4);
      Text(Key(type, "DefaultIcon"), "", ModulePath() + "," + std::to_string(random_.Below(8)));
      Node* shell = Key(type, "shell");
      for (const char* verb : {"open", "print"}) {
        // "open" is written for each type and "print" for about four in ten. The test on the
        // letter comes first, so "open" uses no draw.
        if (verb[0] == 'p' && !random_.Chance(40)) continue;
        Text(Key(Key(shell, verb), "command"), "",
             "\"" + ProgramFolder() + "\\PROGRAM.EXE\" " + (verb[0] == 'p' ? "/p " : "") + "\"%1\"");
      }
      if (random_.Chance(30)) Text(Key(type, "CLSID"), "", Guid());
      // Half of the extensions get a number from 0 to 96 added, which makes many more names than
      // the table holds. One that is still taken gets Key's suffix, as in ".doc 2".
      Node* ext = Key(classes, std::string(".") + random_.Pick(kExtensions) +
                                   (random_.Chance(50) ? std::to_string(i % 97) : ""));
      // The default value of an extension names its ProgID; this is the link the shell follows
      // from a file name to the type's icon and commands.
      Text(ext, "", progId);
      if (random_.Chance(30)) Text(ext, "Content Type", "application/x-" + Lower(progId));
      if (random_.Chance(10)) Text(Key(ext, "ShellNew"), "NullFile", "");
    }
  }

  void Devices(Node* enumKey) {
    for (size_t i = 0; i < shape_.clsids / 16; ++i) {
      // Sub and not Key, so that the devices gather under a few bus keys. 20000 classes give 1250
      // devices.
      Node* bus = Sub(enumKey, random_.Pick(kEnumBuses));
      char id[64];
      std::snprintf(id, sizeof id, "VEN_%04X&DEV_%04X&SUBSYS_%08X", static_cast<unsigned>(random_.Below(0x10000)),
                    static_cast<unsigned>(random_.Below(0x10000)), static_cast<unsigned>(random_.Next()));
      const std::string idText = id;
      Node* device = Key(bus, idText);
      // The position numbers come from the loop index and not from the random stream, so they
      // repeat every 32 devices. The random device key above keeps the paths apart.
      Node* instance = Key(device, "BUS_00&DEV_" + std::to_string(i % 32) + "&FUNC_0" + std::to_string(i % 8));
      std::string klass = random_.Pick(kClasses);
      Text(instance, "DeviceDesc", std::string(random_.Pick(kVendors)) + " " + random_.Pick(kThings));
      Text(instance, "Class", klass);
      Text(instance, "HardwareID", bus->name + "\\" + idText + "," + bus->name + "\\" + idText.substr(0, 16));
      Text(instance, "CompatibleIDs", std::string(bus->name) + "\\CC_0" + std::to_string(random_.Below(9000)));
      Text(instance, "Mfg", random_.Pick(kVendors));
      Text(instance, "Driver", klass + "\\" + std::to_string(1000 + random_.Below(9000)).substr(1));
      Binary(instance, "ConfigFlags", 4);
      Binary(instance, "Capabilities", 4);
      Text(instance, "HWRevision", std::to_string(random_.Below(16)));
      if (random_.Chance(40)) Binary(instance, "BootConfig", 40 + random_.Below(60));
      // An empty text value, written as @="", so that readers also meet a value without
      // characters.
      if (random_.Chance(30)) Text(Key(instance, "LogConfig"), "", "");
    }
  }

  void DriverClasses(Node* classKey) {
    for (const char* klass : kClasses) {
      Node* k = Key(classKey, klass);
      Text(k, "", std::string(klass) + " adapters");
      Text(k, "Icon", std::to_string(random_.Below(30)));
      Text(k, "Installer", "SETUPX.DLL");
      // The number of drivers is the same for each class: 20000 / 200 gives 100, with the keys
      // 0000 to 0099. Below 200 CLSIDs the classes have no drivers at all.
      for (size_t d = 0, n = shape_.clsids / 200; d < n; ++d) {
        char number[8];
        std::snprintf(number, sizeof number, "%04zu", d);
        Node* driver = Key(k, number);
        Text(driver, "DriverDesc", std::string(random_.Pick(kVendors)) + " " + random_.Pick(kThings));
        Text(driver, "ProviderName", random_.Pick(kVendors));
        Text(driver, "InfPath", "OEM" + std::to_string(random_.Below(40)) + ".INF");
        Text(driver, "InfSection", std::string(klass) + "_Install");
        Text(driver, "DevLoader", "*ntkern");
        // Days stop at 28, so each drawn date exists in whichever month it falls.
        Text(driver, "DriverDate", std::to_string(1 + random_.Below(12)) + "-" +
                                       std::to_string(1 + random_.Below(28)) + "-1998");
        Text(driver, "MatchingDeviceId", "PCI\\VEN_" + std::to_string(1000 + random_.Below(9000)));
        Binary(driver, "PortDriverFlags", 4);
        if (random_.Chance(40)) {
          Node* settings = Key(driver, "Settings");
          // The same word may be drawn twice; Text then numbers the later one, so there are four
          // values in each case.
          for (int s = 0; s < 4; ++s) Text(settings, random_.Pick(kValueWords), std::to_string(random_.Below(1000)));
        }
      }
    }
  }

  void ShellSettings(Node* current) {
    Node* shared = Key(current, "SharedDLLs");
    // Here the value name is itself a path, so its backslashes must be escaped on the left of the
    // equals sign too. Every seventh name gets the index added, and other repeats get a number
    // from NewValueName. The data is a use count from 1 to 9.
    for (size_t i = 0; i < shape_.clsids / 6; ++i)
      Number(shared, ModulePath() + (i % 7 ? "" : std::to_string(i)), static_cast<uint32_t>(1 + random_.Below(9)));
    Node* fonts = Key(current, "Fonts");
    // A fixed 300, not scaled by the shape. The index in each name keeps the names apart without
    // further tries.
    for (size_t i = 0; i < 300; ++i)
      Text(fonts, std::string(random_.Pick(kProducts)) + " " + std::to_string(i) + " (TrueType)",
           "FONT" + std::to_string(i) + ".TTF");
    Node* appPaths = Key(current, "App Paths");
    Node* uninstall = Key(current, "Uninstall");
    for (size_t i = 0; i < shape_.clsids / 50; ++i) {
      // Drawn once and used for both keys, so that the App Paths entry and the Uninstall entry of
      // one program name the same folder.
      std::string folder = ProgramFolder();
      Node* app = Key(appPaths, std::string(random_.Pick(kProducts)).substr(0, 6) + std::to_string(i) + ".EXE");
      Text(app, "", folder + "\\PROGRAM.EXE");
      Text(app, "Path", folder);
      Node* entry = Key(uninstall, std::string(random_.Pick(kProducts)) + " " + std::to_string(i));
      Text(entry, "DisplayName", std::string(random_.Pick(kVendors)) + " " + random_.Pick(kProducts));
      Text(entry, "UninstallString", "C:\\WINDOWS\\UNINST.EXE -f\"" + folder + "\\DeIsL1.isu\"");
      Text(entry, "DisplayIcon", folder + "\\PROGRAM.EXE,0");
      Text(entry, "Publisher", random_.Pick(kVendors));
    }
    Node* explorer = Key(current, "Explorer");
    Node* folders = Key(explorer, "Shell Folders");
    for (const char* name : {"Desktop", "Programs", "Start Menu", "Startup", "Fonts", "Templates",
                             "Favorites", "Recent", "SendTo", "NetHood", "Personal", "AppData"})
      Text(folders, name, std::string("C:\\WINDOWS\\") + name);
    Binary(explorer, "ShellState", 32);
    Node* run = Key(current, "Run");
    for (int i = 0; i < 12; ++i) Text(run, random_.Pick(kProducts), ProgramFolder() + "\\AGENT.EXE");
  }

  // Each program's own settings fill what is left to the shape's counts: a tree of a few
  // levels under vendor and product, with the values spread over its keys.
  void Programs(Node* software) {
    std::vector<Node*> leaves;
    // Tested once for each program, which may add a vendor, a product and a version before the
    // next test. The total can thus pass shape.keys by up to two; HklmFile.keys holds the true
    // count. If the earlier sections already reached the total, no program is made.
    while (keys_ < shape_.keys) {
      Node* vendor = Sub(software, random_.Pick(kVendors));
      Node* product = Sub(vendor, random_.Pick(kProducts));
      Node* version = Key(product, std::to_string(1 + random_.Below(9)) + "." + std::to_string(random_.Below(10)));
      Text(version, "InstallDir", ProgramFolder());
      leaves.push_back(version);
      // Draws 4 to 43 settings keys but stops as soon as the total is reached, so the last program
      // may be cut short.
      for (size_t s = 0, n = 4 + random_.Below(40); s < n && keys_ < shape_.keys; ++s) {
        Node* settings = Key(version, random_.Pick(kSettingWords));
        leaves.push_back(settings);
        if (random_.Chance(30) && keys_ < shape_.keys) leaves.push_back(Key(settings, random_.Pick(kSettingWords)));
      }
    }
    // Each round adds one value, so this ends exactly at shape.values unless the earlier sections
    // already passed it. It needs at least one leaf to draw from: when values are still to be
    // filled, shape.keys must be larger than what the earlier sections made.
    for (size_t i = 0; values_ < shape_.values; ++i) {
      Node* key = leaves[random_.Below(leaves.size())];
      std::string name = random_.Pick(kValueWords);
      // A number from 0 to 49 widens the choice of names, so that NewValueName needs fewer tries
      // in keys with many values.
      if (random_.Chance(40)) name += std::to_string(i % 50);
      // Of ten draws, 0 to 4 give text, 5 to 7 a number and 8 or 9 binary data.
      size_t kind = random_.Below(10);
      if (kind < 5)
        Text(key, name, random_.Chance(25) ? ProgramFolder() + "\\" + random_.Pick(kSettingWords)
                                           : std::string(random_.Pick(kThings)));
      else if (kind < 8)
        Number(key, name, static_cast<uint32_t>(random_.Next()));
      else
        Binary(key, name, random_.Chance(95) ? 4 + random_.Below(16) : 44 + random_.Below(200));
    }
  }

  // ---- REGEDIT4 ----

  static void Quoted(std::string& out, const std::string& text) {
    out.push_back('"');
    for (char c : text) {  // code page 1252: every character is one byte
      // Escaping byte by byte is right only for a single-byte code page. In a double-byte one the
      // second half of a character can have the value of a backslash and would be split.
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }

  static void Line(std::string& out, const Value& v) {
    // Marks where the current output line begins, for the line width below. The name counts
    // towards the width of the first line.
    size_t start = out.size();
    if (v.name.empty())
      out.push_back('@');
    else
      Quoted(out, v.name);
    out.push_back('=');
    char buffer[16];
    switch (v.kind) {
      case Value::Text:
        Quoted(out, v.data);
        break;
      case Value::Number:
        // Six characters and eight digits make 14, which with the terminator fits the buffer of
        // 16.
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(v.number));
        out += buffer;
        break;
      case Value::Binary:
        out += "hex:";
        for (size_t k = 0; k < v.data.size(); ++k) {
          bool last = k + 1 == v.data.size();
          // Keeps a line to 77 characters before its closing backslash. After "Path"=hex: (11
          // characters) 22 bytes of three characters fit, giving 77; the next one starts a new
          // line. The last byte has no comma and needs two.
          if (out.size() - start + (last ? 2 : 3) > 77) {
            out += "\\\r\n  ";
            // The two spaces of indent already belong to the new line and count towards its width,
            // which leaves room for 25 bytes on a full continuation line.
            start = out.size() - 2;
          }
          std::snprintf(buffer, sizeof buffer, last ? "%02x" : "%02x,", static_cast<unsigned char>(v.data[k]));
          out += buffer;
        }
        break;
    }
    out += "\r\n";
  }

  void Write(HklmFile& file, const Node& node, std::string& path, bool isRoot) {
    // The root gets no header, but its name begins each path below it.
    if (!isRoot) {
      file.text += '[';
      file.text += path;
      file.text += "]\r\n";
      for (const Value& v : node.values) Line(file.text, v);
      file.text += "\r\n";
      ++file.keys;
      file.values += node.values.size();
    }
    for (const auto& child : node.children) {
      // One path string serves the whole walk: a child's name is appended for the call and cut off
      // again afterwards, so each sibling starts from the parent's path.
      size_t length = path.size();
      path += '\\';
      path += child->name;
      Write(file, *child, path, false);
      path.resize(length);
    }
  }

  HklmShape shape_;
  Random random_;
  Node root_;
  // Keys and values made so far. Write counts again for the HklmFile while writing, and since it
  // visits each node once the two counts come out equal.
  size_t keys_ = 0, values_ = 0;
  std::unordered_map<std::string, Node*> byPath_;
  std::unordered_map<const Node*, std::string> paths_;
  std::string lastClsid_;
};

}  // namespace

// A new Builder for each call, so nothing carries over and equal shapes start from the same state.
HklmFile GenerateHklm(const HklmShape& shape) { return Builder(shape).Run(); }
