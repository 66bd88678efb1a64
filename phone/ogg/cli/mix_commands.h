// zelko-ogg's copy and mix: the mixer engine driven from a command line,
// with a progress bar on standard error.
//
//   copy IN OUT [--channels N] [--rate R]
//   mix IN1 IN2 OUT [--channels N] [--rate R]
//
// N (1 or 2) and R (11025, 22050 or 44100) default to IN's (IN1's). argv[0]
// is the command's own name. The result is 0 on success, 1 when the job
// cannot be done (a missing, non-Vorbis or unsupported input, an output that
// cannot be written, a copy into the same format), 2 for a usage error.
#pragma once

namespace phone::ogg {

int copy_command(int argc, char** argv);
int mix_command(int argc, char** argv);

} // namespace phone::ogg
