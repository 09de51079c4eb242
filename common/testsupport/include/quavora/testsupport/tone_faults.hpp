#pragma once
// Faults of a steady tone as a recording shows them: runs of exact digital silence, where an
// audio path inserted zeros, and discontinuities, where it dropped, repeated or cut samples.
#include <span>

namespace quavora::testsupport {

struct ToneFaults {
  int silence_runs = 0;     // at least 1 ms of exact zeros after the tone first sounded
  int discontinuities = 0;  // jumps of the waveform, those within 10 ms of each other counted once
};

// `samples` is one mono channel at `rate` Hz carrying a sine of `frequency` Hz whose level may
// change slowly. A jump is a second difference far above what a sine of the local level has.
ToneFaults tone_faults(std::span<const float> samples, double rate, double frequency);

}  // namespace quavora::testsupport
