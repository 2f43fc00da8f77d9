// How the stand-in port library tells ports apart: by device path for the
// name query, and by the file behind an open handle for the handle query.
// A simulated port COMn is a link to a backing file named portn.
#pragma once

#include <string>

namespace ptsim {

// \\.\COMn (COM in any case, n without leading zeros) gives n; anything
// else, or n above 255, gives 0.
int PortOfDevicePath(const char* path);

// The final path of an open file (for example \\?\Z:\tmp\ports\port7) and
// the final path of the folder of backings: 7, or 0 when the file is no
// backing portn directly inside that folder. An empty folder accepts any.
// Paths compare without regard to case, as Windows paths do.
int PortOfBackingPath(const std::string& finalPath, const std::string& folderFinalPath);

} // namespace ptsim
