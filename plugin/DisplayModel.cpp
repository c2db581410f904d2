// The plug-in side of the display: curves, nodes, readouts and node edits.
#include "VXLEQ.h"

DisplayConfig VXLEQ::makeDisplayConfig() { return DisplayConfig{}; }
