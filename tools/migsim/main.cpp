// migsim: rehearses the upgrade of a Windows 9x machine to the NT family with the migration
// module, on Linux, and shows what the module did to the machine. This file holds the command
// line (one table of options, from which the help is made) and hands the parsed command to
// RunCommand.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "migsim/base/errors.h"
#include "migsim/report/stamp.h"
#include "migsim/run/command.h"
#include "migsim/setup/engine.h"

namespace {

// Printed at the top of the help by make_usage and after every message of Usage, so a new form of
// the command line is added here once.
const char Synopsis[] =
    "Usage:\n"
    "  migsim upgrade [IMAGE] [OPTIONS]             rehearse one image (default: the built-in "
    "one)\n"
    "  migsim upgrade IMAGE... [-j N] [OPTIONS]     rehearse many images, N at a time\n"
    "  migsim compare [IMAGE] [OPTIONS]             both engines on one image, every difference\n"
    "  migsim tally SHARE.json... [OPTIONS]         one fleet's result from its shares' JSON\n"
    "  migsim --help | --version\n";

const char About[] =
    "migsim - rehearse a Windows 9x to NT upgrade with MIGRATE on a simulated machine\n\n"
    "upgrade plays Windows Setup on both sides of the upgrade of the machine in IMAGE: it loads\n"
    "the module, calls QueryVersion, lists the maker's files that it finds on the drives in\n"
    "migrate.inf, calls Initialize9x, MigrateUser9x for each user and MigrateSystem9x; then it\n"
    "gives the machine what NT Setup adds (SystemRoot, Common Templates, the system32 folder),\n"
    "loads the module afresh and calls InitializeNT, MigrateUserNT for each user and\n"
    "MigrateSystemNT. It reports each result, the files found, the lines the module wrote into\n"
    "migrate.inf, what became of each file and of each folder value, and a verdict. The image is\n"
    "never written: the run works on a temporary copy.\n\n"
    "compare (upgrade --engine both) rehearses the image with both engines and shows every\n"
    "difference: each entry point's result, the [Handled] lines byte for byte, what became of\n"
    "each file, the folder values, the registry and the files after the upgrade. Differences\n"
    "that come from Wine or the stand-in rather than the module are marked as known, with their\n"
    "reason. compare exits 1 when the engines differ; upgrade --engine both also when either\n"
    "engine's verdict is failed: gate a release on it. See docs/wine-engine.md.\n\n"
    "Many images (more than one IMAGE, or -j, --time-limit, --junit or --html): each is\n"
    "rehearsed by a migsim process of its own, N at a time (with --engine both, on both engines\n"
    "and compared); a line is printed for each image as it ends, then each image that failed,\n"
    "disagreed or was refused with its reason, then the tally. Every named path is rehearsed or\n"
    "refused. --shard K/N rehearses a share of them (on a batch cluster or in a CI matrix);\n"
    "tally puts the shares' JSON together into the lines, the tally, the JSON, the JUnit and the\n"
    "page of the whole fleet.\n";

const char Layout[] =
    "Image layout (a folder, or a tar archive holding it, names in UTF-8):\n"
    "  machine.ini    [Machine]  CodePage=932            ANSI code page of the machine\n"
    "                            Windows=C:\\WINDOWS      the Windows 9x folder\n"
    "                 [Upgrade]  SystemRoot=C:\\WINDOWS   NT Windows folder after the upgrade\n"
    "                            CommonTemplates=...     NT folder of common templates\n"
    "                            WorkingDirectory=...    Setup's working directory for the module\n"
    "                 [Users]    one user name a line\n"
    "                 [Drives]   C=drives/C              a drive letter and its folder in the "
    "image\n"
    "  registry.reg   HKEY_LOCAL_MACHINE in REGEDIT4, ANSI in the machine's code page\n"
    "                 (on the machine: regedit /e registry.reg HKEY_LOCAL_MACHINE)\n"
    "  drives/C/...   the files of drive C: (file names in UTF-8)\n\n"
    "Every report names migsim's version, the module's SHA-256 and version resource, the engine\n"
    "and the date (UTC; SOURCE_DATE_EPOCH fixes it). Each warning has a stable identifier.\n\n"
    "Exit status: 0 the rehearsal passed (or the module declined to take part), 1 it failed (many\n"
    "images: any failed, or the engines disagree on one), 2 the image, the options or the\n"
    "environment are at fault (many images: any refused, or none rehearsed, unless one failed).\n"
    "See docs/rehearsal.md for the verdict rules and the JSON schemas.\n";

// The code pages the Wine engine can run, from its own table of locales.
std::string WineCodePages() {
  // Asks WineLocaleFor about every number from 1 to 65535 and keeps those with a locale, in rising
  // order. It runs on every start, because the text of --engine is built before the command line
  // is parsed.
  std::vector<unsigned> pages;
  for (unsigned cp = 1; cp < 65536; ++cp)
    if (!migsim::WineLocaleFor(cp).empty()) pages.push_back(cp);
  std::string text;
  // The separator depends on the place: nothing before the first, " and " before the last, a comma
  // before the others. Three pages a, b and c give "a, b and c"; a single page stands alone, since
  // the test for the first comes first.
  for (size_t i = 0; i < pages.size(); ++i)
    text += (i == 0 ? "" : i + 1 == pages.size() ? " and " : ", ") + std::to_string(pages[i]);
  return text;
}

// The help's first lines: the three forms of the command line at the top, CLI11's own for a
// command's help.
class Formatter : public CLI::Formatter {
 public:
  // Only the top-level app has no parent, so the synopsis replaces its usage line while a
  // subcommand keeps the one CLI11 makes.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent() == nullptr) return std::string("\n") + Synopsis;
    return CLI::Formatter::make_usage(app, name);
  }
  // Descriptions wrapped to fit 100 columns beside the option names.
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string text = CLI::Formatter::make_option_desc(option), out, line;
    // What is left of 100 columns beside the option names, less 4 to spare: with a name column of
    // 30 the text gets 66.
    const size_t width = 100 - get_column_width() - 4;
    // Reading word by word turns every run of blanks or line breaks in the description into one
    // break point.
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      // The 1 is the blank that would join the word to the line. With a width of 66, a line of 60
      // takes a word of 5 (60 + 1 + 5 = 66) but not one of 6. A word wider than the whole width
      // gets a line to itself, because an empty line accepts anything.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
  }
};

// A whole number from 1 to `max`, in decimal digits only.
bool Count(const std::string& text, unsigned max, unsigned* n) {
  // Nine digits at most keep the value below 1000000000, so std::stoul cannot overflow and the
  // cast to unsigned loses nothing. Signs, blanks and an empty text are refused here too.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long value = std::stoul(text);
  // On a refusal *n is left alone, so the caller's default survives. Leading zeros are accepted:
  // "007" is 7.
  if (value == 0 || value > max) return false;
  *n = static_cast<unsigned>(value);
  return true;
}

// Returns the exit status for faulty options, so that main can write "return Usage(...)" wherever
// it refuses the command line.
int Usage(const std::string& message) {
  std::cerr << "migsim: " << message << "\n" << Synopsis << "Options: migsim --help\n";
  return 2;
}

// The options `upgrade` and `compare` share.
void AddEngineOptions(CLI::App* command, migsim::Command* c) {
  // Called once for each of the two commands, binding the same fields of the Command; whichever
  // command is given fills them.
  command
      ->add_option("--module", c->module,
                   "the module to load (default: MIGRATE.so of the build tree)")
      ->type_name("PATH");
  command
      ->add_option("--module-dll", c->moduleDll,
                   "the Windows module for the Wine engine (default: MIGRATE.dll of the windows "
                   "preset's build, build/windows beside this tool's build tree)")
      ->type_name("PATH");
  command
      ->add_option("--setuphost", c->setupHost,
                   "the Wine engine's host program (default: tools/setuphost/setuphost.exe of "
                   "the same Windows build)")
      ->type_name("PATH");
}

}  // namespace

// Declares the options, parses, checks what the parser cannot judge and only then runs the
// command. Every refusal returns before RunCommand is reached, so a faulty command line starts no
// rehearsal.
int main(int argc, char** argv) {
  // Declared ahead of the app because the options keep references to these variables and write
  // into them during the parse.
  migsim::Command c;
  // Taken as text rather than numbers, so that Count and the shard check below decide what is
  // valid and the message can quote the word as it was typed.
  std::string jobs, timeLimit, shard;
  // Kept apart from the images of upgrade so that compare can count its own before it hands them
  // over.
  std::vector<std::string> compareImages;

  CLI::App app{About, "migsim"};
  // The formatter, footer and help flag are set before any subcommand is added: CLI11 copies them
  // from the parent when it creates the subcommand, so setting them later would leave the commands
  // with the stock help.
  app.formatter(std::make_shared<Formatter>());
  app.footer(Layout);
  // --help shows every command's options at once.
  app.set_help_flag();
  app.set_help_all_flag("-h,--help", "print this help and stop");
  app.set_version_flag("--version", std::string("migsim ") + migsim::MigsimVersion(),
                       "print migsim's version and stop");
  // Words that fit nothing are kept instead of thrown as an error; the checks after the parse read
  // them through remaining() and say whether it was an option or a command that is unknown.
  app.allow_extras();

  CLI::App* upgrade = app.add_subcommand("upgrade", "rehearse the upgrade of one image or of many");
  upgrade->allow_extras();
  // Bound to a vector, so this positional takes any number of paths, none included.
  upgrade
      ->add_option("IMAGE", c.images,
                   "image folders or tar archives (default: the built-in Japanese machine "
                   "examples/machines/default-932); after --, every word is an image")
      ->type_name("PATH");
  ;
  // The parser accepts any word here; the three valid names are checked after the parse.
  upgrade
      ->add_option("--engine", c.engine,
                   "native: MIGRATE.so on the stand-in platform, in this process (default); "
                   "wine: MIGRATE.dll of the Windows build, loaded by setuphost.exe under Wine "
                   "in a private Wine prefix (code pages " +
                       WineCodePages() +
                       "); "
                       "both: the two, compared (as the compare command)")
      ->type_name("native|wine|both");
  upgrade
      ->add_option("--out", c.out,
                   "write the machine after the upgrade to DIR, in the image layout (DIR must "
                   "be new or empty, and not inside the image)")
      ->type_name("DIR");
  upgrade->add_flag("--json", c.json,
                    "print the report as one JSON document (schema migsim-report/1; --engine both: "
                    "migsim-comparison/1; many images: migsim-fleet/1 holding every image's "
                    "report, the lines on standard error)");
  upgrade->add_flag("--keep", c.keep, "keep the temporary copy and print where it is");
  upgrade->add_flag("--strict", c.strict, "any warning fails the rehearsal (exit status 1)");
  // With the comma as delimiter, "--allow-warning a,b" adds two ids, just as giving the option
  // twice does.
  upgrade
      ->add_option("--allow-warning", c.allowedWarnings,
                   "with --strict, a warning of this id does not fail the rehearsal (repeat it, "
                   "or give a comma list; the ids are in docs/rehearsal.md); the reports say "
                   "which warnings were accepted")
      ->type_name("ID")
      ->delimiter(',');
  // The limit in the help comes from the same constant that Count is given later, so the text and
  // the check cannot drift apart.
  upgrade
      ->add_option("-j,--jobs", jobs,
                   "many images: rehearse N at a time (1 to " + std::to_string(migsim::MaxJobs) +
                       ", default 1)")
      ->type_name("N");
  upgrade
      ->add_option("--time-limit", timeLimit,
                   "many images: a run still going after SECONDS is stopped and reported failed "
                   "(default " +
                       std::to_string(migsim::DefaultTimeLimit) + ")")
      ->type_name("SECONDS");
  upgrade->add_option("--junit", c.junit, "many images: JUnit XML, a test case per image")
      ->type_name("FILE");
  upgrade
      ->add_option(
          "--html", c.html,
          "many images: one self-contained page, a row per image, its details a click away")
      ->type_name("FILE");
  upgrade
      ->add_option("--shard", shard,
                   "many images: rehearse only share K of N (every N-th named image from the "
                   "K-th on); with --json, migsim tally puts the shares together")
      ->type_name("K/N");
  // Internal: a run of many images gives each of its runs a folder for its reports.
  upgrade->add_option("--reports-to", c.reportsTo)->group("");
  AddEngineOptions(upgrade, &c);

  CLI::App* compare =
      app.add_subcommand("compare", "rehearse one image on both engines and show every difference");
  compare->allow_extras();
  compare
      ->add_option("IMAGE", compareImages,
                   "the image folder or tar archive (default: the built-in one)")
      ->type_name("PATH");
  compare->add_flag("--json", c.json,
                    "print the comparison as one JSON document (schema migsim-comparison/1)");
  AddEngineOptions(compare, &c);

  CLI::App* tally =
      app.add_subcommand("tally", "one fleet's lines, tally, JSON, JUnit and page from its shares");
  tally->allow_extras();
  tally
      ->add_option("SHARE", c.shares,
                   "the JSON of each share (migsim upgrade IMAGE... --shard K/N --json)")
      ->type_name("FILE");
  tally->add_flag("--json", c.json,
                  "print the fleet's JSON (migsim-fleet/1), the lines on standard error");
  tally->add_option("--junit", c.junit, "JUnit XML, a test case per image")->type_name("FILE");
  tally->add_option("--html", c.html, "one self-contained page, a row per image")
      ->type_name("FILE");

  // After "--" every word is an image, even one that looks like an option: kept from the parser
  // and added to the command's images once it is parsed.
  std::vector<std::string> args(argv + 1, argv + argc), afterDashes;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--") {
      // The words after the dashes are copied before the resize, which destroys them. For "upgrade
      // a -- -b" the parser is left with "upgrade a" and "-b" is set aside. Only the first "--"
      // divides; a second one is an image name like any other word.
      afterDashes.assign(args.begin() + i + 1, args.end());
      args.resize(i);
      break;
    }
  std::reverse(args.begin(), args.end());  // CLI11 takes the words last first

  try {
    // CLI11 reports help and version by throwing as well. Those types and ArgumentMismatch derive
    // from ParseError, so its handler has to stay last or it would take them all and answer a
    // request for help with status 2.
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ArgumentMismatch& e) {
    // An option without its value: "--out: 1 required TEXT missing" says less than this.
    std::string what = e.what();
    // Keeps the part before the colon, so the example becomes "--out needs a value". Without a
    // colon, find gives npos and the whole text is kept.
    return Usage(what.substr(0, what.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  CLI::App* given = upgrade->parsed()   ? upgrade
                    : compare->parsed() ? compare
                    : tally->parsed()   ? tally
                                        : nullptr;
  if (!given) {
    // No command was recognised, so what the app could not place tells why: nothing at all, a
    // first word that starts with a dash, or a mistyped command name.
    std::vector<std::string> rest = app.remaining();
    if (rest.empty()) return Usage("no command given");
    if (!rest[0].empty() && rest[0][0] == '-') return Usage("unknown option '" + rest[0] + "'");
    return Usage("unknown command '" + rest[0] + "'");
  }
  // Extras left after the command: options the table does not know (every other word is an
  // image), or words before the command.
  for (const std::string& word : given->remaining())
    return Usage(!word.empty() && word[0] == '-' ? "unknown option '" + word + "'"
                                                 : "unexpected '" + word + "'");
  // The loop returns in its first turn, so only the first stray word is named; with none it falls
  // through.
  for (const std::string& word : app.remaining())
    return Usage("unexpected '" + word + "' before the command");

  c.name = given->get_name();
  // The words kept back are added behind the parsed ones, so the order of the command line is
  // preserved.
  c.images.insert(c.images.end(), afterDashes.begin(), afterDashes.end());
  compareImages.insert(compareImages.end(), afterDashes.begin(), afterDashes.end());
  if (c.name == "tally") c.shares.insert(c.shares.end(), afterDashes.begin(), afterDashes.end());
  if (c.name == "compare") {
    // No image at all is allowed and leaves the choice to the default; only a second one is
    // refused.
    if (compareImages.size() > 1)
      return Usage("compare takes one image; rehearse many with upgrade IMAGE... --engine both");
    c.images = compareImages;
    c.engine = "both";
  }
  // An option given with an empty value, as in "--jobs=", must be caught here: the tests below
  // take an empty text to mean that the option was not given and would quietly use the default.
  // One list serves the three commands, since get_option_no_throw yields null for an option the
  // command does not have.
  for (const char* option : {"--engine", "--out", "--junit", "--html", "--reports-to", "--module",
                             "--module-dll", "--setuphost", "--jobs", "--time-limit", "--shard"}) {
    CLI::Option* o = given->get_option_no_throw(option);
    if (o && o->count() && o->as<std::string>().empty())
      return Usage(std::string(option) + " needs a value");
  }
  // The ids come as a list and so are checked apart from the options above. An empty id is
  // refused, as is anything but small letters, digits and dashes.
  for (const std::string& id : c.allowedWarnings)
    if (id.empty() ||
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
      return Usage("--allow-warning takes warning ids such as left-in-place, not '" + id + "'");
  {
    // The ids a, b, a become a, b: the first place of each counts.
    std::vector<std::string> once;  // each id once, in the order given
    for (const std::string& id : c.allowedWarnings)
      if (std::find(once.begin(), once.end(), id) == once.end()) once.push_back(id);
    c.allowedWarnings = once;
  }
  if (c.engine != "native" && c.engine != "wine" && c.engine != "both")
    return Usage("--engine takes native, wine or both, not '" + c.engine + "'");
  // Without -j the && stops before Count and the default in the Command stands.
  if (!jobs.empty() && !Count(jobs, migsim::MaxJobs, &c.jobs))
    return Usage("-j takes a number of runs at a time from 1 to " +
                 std::to_string(migsim::MaxJobs) + ", not '" + jobs + "'");
  if (!timeLimit.empty() && !Count(timeLimit, migsim::MaxTimeLimit, &c.timeLimit))
    return Usage("--time-limit takes a number of seconds from 1 to " +
                 std::to_string(migsim::MaxTimeLimit) + ", not '" + timeLimit + "'");

  if (!shard.empty()) {
    // K/N: share K (from 1) of N.
    size_t slash = shard.find('/');
    // "2/5" gives "2" and "5". Without a slash the second part is empty, and "1/2/3" leaves "2/3"
    // as the second part; number turns both into 0, which is refused below.
    std::string k = shard.substr(0, slash);
    std::string n = slash == std::string::npos ? "" : shard.substr(slash + 1);
    // Zero stands for "not a number", which works because neither K nor N may be 0. Six digits at
    // most keep std::stoul from overflowing.
    auto number = [](const std::string& t) {
      bool digits =
          !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
      return digits ? std::stoul(t) : 0ul;
    };
    unsigned long kn = number(k), nn = number(n);
    if (kn == 0 || nn == 0 || kn > nn || nn > migsim::MaxShards)
      return Usage("--shard takes K/N, share K of N (1 <= K <= N <= " +
                   std::to_string(migsim::MaxShards) + "), not '" + shard + "'");
    // The index stays counted from 1, as typed: "2/5" is stored as 2 and 5.
    c.shardIndex = static_cast<unsigned>(kn);
    c.shardCount = static_cast<unsigned>(nn);
  }

  // The status of RunCommand becomes that of the process. An error that escapes it ends in 2, so
  // that it is not mistaken for a rehearsal that ran and failed, which is 1. The named errors
  // carry a message fit to show as it is; any other exception gets an explanation in front.
  try {
    return migsim::RunCommand(c);
  } catch (const migsim::ImageError& e) {
    std::cerr << "migsim: " << e.what() << "\n";
    return 2;
  } catch (const migsim::UsageError& e) {
    std::cerr << "migsim: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "migsim: the rehearsal cannot go on: " << e.what() << "\n";
    return 2;
  }
}
