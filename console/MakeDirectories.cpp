// Creation of the console's two output directories.
#include "console/MakeDirectories.h"

#include "HysteresisFiles/DirectoryManager.h"

namespace rfim {

void MakeDirectories()
{
    EnsureDirectory("data", "Failed to create directory data ");
    EnsureDirectory("data/average", "Failed to create dir data/average");
}

}  // namespace rfim
