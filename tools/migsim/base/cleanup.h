// What a rehearsal leaves on the host when it ends early. Its working copy (as big as the
// image) and a half-built --out go when SIGINT, SIGTERM or SIGHUP ends the process, and a
// later run removes what a killed one left: such folders carry the owner's process in their
// name and a marker file inside, and are removed only once that process is gone.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace migsim {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP: they pass the signal on to every
// registered child process and give them 5 seconds to end (then kill them), remove every folder
// registered below (its .migsim-* markers last), and end the process with the signal. Once per
// process, before the first folder is made.
void InstallInterruptCleanup();

// SIGINT, SIGTERM and SIGHUP held back while it lives (delivered when it goes), so that a
// folder is made and registered at one go.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Registers a folder (or a file) to remove on interruption; returns its slot, or -1 when all are
// taken.
int RemoveOnInterrupt(const std::filesystem::path& folder);
void ForgetOnInterrupt(int slot);
// A child process (a Wine process) to kill on interruption, and to forget once waited for.
void KillOnInterrupt(pid_t child);
void ForgetChild(pid_t child);

// This process as a folder name tells it: "<pid>-<start time in clock ticks>", so that a
// process id used again later is not taken for the one that made the folder.
std::string ProcessTag();
// Whether the process of a tag still runs.
bool ProcessAlive(const std::string& tag);

// A fresh folder `<parent>/<prefix><tag>-XXXXXX` holding the marker file `marker`; removed
// (unless kept) when the object goes, and on interruption.
class MarkedFolder {
 public:
  MarkedFolder(const std::filesystem::path& parent, const std::string& prefix,
               const std::string& marker);
  ~MarkedFolder();
  MarkedFolder(const MarkedFolder&) = delete;
  MarkedFolder& operator=(const MarkedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Keeps the folder when the object goes; its marker then says so, and no later run takes
  // it for a leftover.
  void Keep() { keep_ = true; }
  // The folder is now somewhere else (renamed into place) or gone: nothing more to do.
  void Release();

 private:
  std::filesystem::path path_;
  std::string marker_;
  int slot_ = -1;
  bool keep_ = false;
  bool released_ = false;
};

// Removes folders `<folder>/<prefix><tag>-XXXXXX` whose marker file `marker` is there (or that
// are empty) and whose process is gone, and that belong to this user. Errors are skipped.
// Returns how many it removed.
int RemoveLeftovers(const std::filesystem::path& folder, const std::string& prefix,
                    const std::string& marker);

// A kind of folder migsim makes in the temporary folder: its name's prefix and its marker.
struct TemporaryKind {
  const char* prefix;
  const char* marker;
};
extern const TemporaryKind WorkingCopy;       // a rehearsal's copy of the image
extern const TemporaryKind UnpackedArchive;   // an archive image, unpacked
extern const TemporaryKind FleetReports;      // the reports of a fleet's runs
extern const TemporaryKind ComparedMachines;  // both engines' machines of a comparison

// Removes what killed runs left in the temporary folder, of every kind above: whatever a run
// does, it takes them all, so that an unpacked archive does not wait for the next archive run.
void RemoveTemporaryLeftovers();

}  // namespace migsim
