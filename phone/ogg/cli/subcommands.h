// The subcommands of zelko-ogg, one source file each. Each gets the words
// after the program's own options, its name first (argv[0] = "play"), and
// returns the program's exit status.
#pragma once

namespace zelko_ogg {

inline constexpr const char* program = "zelko-ogg";

// Exit statuses shared by the subcommands.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;        // bad input, or the work could not be done
inline constexpr int exit_usage = 2;         // the command line is wrong
inline constexpr int exit_interrupted = 130; // stopped by SIGINT or SIGTERM

int run_play(int argc, char** argv);
// copy IN OUT and mix IN1 IN2 OUT, with --channels N and --rate R.
int run_copy(int argc, char** argv);
int run_mix(int argc, char** argv);

} // namespace zelko_ogg
