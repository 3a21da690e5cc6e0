// The facts about the machine that the verdict's warnings rest on but that no engine sees:
// what the image's own registry says of its code page and Windows folder, and the maker's
// files on a machine whose module declined.
#pragma once

#include "migsim/image/machine_files.h"
#include "migsim/image/machine_image.h"
#include "migsim/report/report.h"

namespace migsim {

// Reads the code page (ACP under Nls\Codepage) and the Windows folder (SystemRoot under
// Windows\CurrentVersion) that the image's registry records, through the stand-in, and leaves
// the stand-in machine reset.
void ReadRegistryFacts(const MachineImage& image, Report* report);

// After the run: when the module declined, the maker's files that Setup's search finds on the
// drives all the same (the machine may have the products while its export lacks their key).
void NoteMakerFilesOfDeclined(const MachineImage& image, const DriveFolders& drives,
                              Report* report);

}  // namespace migsim
