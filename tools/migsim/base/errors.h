// The two faults migsim tells a user apart from a failed rehearsal: the image is at fault, or
// the command line or the environment asks for something that cannot be done. Both end in
// exit status 2.
#pragma once

#include <stdexcept>

namespace migsim {

// A machine image (folder or archive) that cannot be rehearsed: its text names the file, the
// line where there is one, and what is wrong.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line or the environment asks for something that cannot be done.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace migsim
