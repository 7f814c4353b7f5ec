#pragma once
// File times and the clock as Unix milliseconds: whole seconds since
// 1970-01-01 00:00 UTC times 1000 plus the whole milliseconds of the rest;
// a time before 1970 gives 0.

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace qm {

uint64_t unix_ms(std::filesystem::file_time_type time);
uint64_t unix_ms(std::chrono::system_clock::time_point time);

// The system clock now.
uint64_t now_unix_ms();

// The file time of a Unix millisecond count (for tests and fixtures that set
// modification times).
std::filesystem::file_time_type file_time_from_unix_ms(uint64_t ms);

}  // namespace qm
