// The facts about the machine that the verdict's warnings rest on but that no engine sees:
// what the image's own registry says of its code page and Windows folder, and the maker's
// files on a machine whose module declined.
#pragma once

#include "migsim/image/machine_files.h"
#include "migsim/report/report.h"

namespace migsim {

struct MachineImage;

// Reads the code page (ACP under Nls\Codepage) and the Windows folder (SystemRoot under
// Windows\CurrentVersion) from the image's registry as the stand-in holds it right after
// LoadMachineImage imported it, into the image's registry facts.
void ReadRegistryFactsOfStandIn(MachineImage* image);

// Puts the image's registry facts into the report (in UTF-8).
void ReadRegistryFacts(const MachineImage& image, Report* report);

// After the run: when the module declined, the maker's files that Setup's search finds on the
// drives all the same (the machine may have the products while its export lacks their key).
void NoteMakerFilesOfDeclined(const MachineImage& image, const DriveFolders& drives,
                              Report* report);

}  // namespace migsim
