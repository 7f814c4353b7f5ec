#pragma once
// The benchmarks use the tests' temporary folder and file helpers.

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::bench {

using test::read_file;
using test::TempDir;
using test::write_file;

}  // namespace qm::bench
