// Format: the number formatting every program shares: printf-style text of any
// length, and the run description the simulation programs put in their result
// files' names.
#pragma once

#include <cstdarg>
#include <string>

namespace rfim {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments in args, which it leaves unread.
std::string VFormat(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// The details string of one run, "D3_L25_R2.160_seed1": the lattice, the
// disorder to three decimals and the seed.
inline std::string RunDetails(int D, int L, double R, long long seed)
{
    return Format("D%d_L%d_R%.3lf_seed%lld", D, L, R, seed);
}

// Of an average over the seeds first to last, "D3_L25_R2.160_seed1_seed10"
// (last is first - 1 when there is no run).
inline std::string AverageDetails(int D, int L, double R, long long first, long long last)
{
    return RunDetails(D, L, R, first) + Format("_seed%lld", last);
}

}  // namespace rfim
