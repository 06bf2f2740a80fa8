// MakeDirectories: the console's output directories, "data" and "data/average".
#pragma once

namespace rfim {

void MakeDirectories();

}  // namespace rfim
