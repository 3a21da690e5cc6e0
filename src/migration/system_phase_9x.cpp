// Placeholder: replaced by the real implementation.
#include "migration/system_phase_9x.h"
LONG RunSystemPhase9x() { return 0; }
