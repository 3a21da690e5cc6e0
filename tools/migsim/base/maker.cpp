#include "migsim/base/maker.h"

namespace migsim {

const char FolderKeyPath[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
const char* const FolderValueNames[8] = {
    "Windows",        "WindowsFonts",     "WindowsSystem",         "WindowsSystem32",
    "WindowsSystemX", "WindowsSystem32X", "WindowsSystemIosubsys", "WindowsShellnew"};
const char SystemRootKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char ShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

const std::vector<std::string>& MakerFileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int cp : {1081, 1082, 1083, 1084, 1085, 1086, 1087, 1088, 1089, 1092, 1093,
                   1094, 1095, 1096, 1097, 1098, 1099, 1250, 1251, 1252, 1253, 1254,
                   1255, 1256, 1257, 931,  932,  935,  936,  948,  949,  950,  951})
      n.push_back("MV_" + std::to_string(cp) + ".TBL");
    n.push_back("MVKIT.DLL");
    return n;
  }();
  return names;
}

}  // namespace migsim
