// MakeDirectories: the console's output directories, "data" and "data/average".
#pragma once

void MakeDirectories();
