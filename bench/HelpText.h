// The benchmark's --help text.
#ifndef FRAMEWRITER_BENCH_HELPTEXT_H
#define FRAMEWRITER_BENCH_HELPTEXT_H

#include <string>

namespace bench {

// Every option, what it takes and its default in brackets.
std::string BenchUsage();

}  // namespace bench

#endif  // FRAMEWRITER_BENCH_HELPTEXT_H
