// framewriter-bench: see HelpText.cpp (--help) and README.md for what it runs.
//
// Prints the report (markdown) to stdout and, with --markdown, writes it to a file as well.
// Progress goes to stderr. Exits with 0 when every run succeeded, 1 when one failed (the report
// is still printed, with the failure in its row), 2 on a bad command line.
#include "bench/BenchOptions.h"
#include "bench/HelpText.h"
#include "bench/reports/BenchReport.h"
#include "bench/runs/BenchSuite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Creates a fresh folder for the recordings under $TMPDIR (or /tmp). Empty on failure.
std::string MakeWorkDirectory() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/framewriter-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) return "";
    return pattern;
}

// Removes the .mp4 recordings the benchmark made in `directory`, then the folder if it is empty.
void RemoveRecordings(const std::string& directory) {
    if (DIR* folder = opendir(directory.c_str())) {
        while (struct dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0) {
                unlink((directory + "/" + name).c_str());
            }
        }
        closedir(folder);
    }
    rmdir(directory.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchOptions options;
    std::string error;
    if (!bench::ParseBenchOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "framewriter-bench: %s\n\n%s", error.c_str(),
                     bench::BenchUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", bench::BenchUsage().c_str());
        return 0;
    }

    // libx264 reports every encoder it opens; only errors belong among the progress lines.
    av_log_set_level(AV_LOG_ERROR);

    std::string workDirectory = options.workDirectory;
    bool madeWorkDirectory = false;
    if (workDirectory.empty()) {
        workDirectory = MakeWorkDirectory();
        madeWorkDirectory = true;
    } else if (mkdir(workDirectory.c_str(), 0777) != 0 && errno != EEXIST) {
        workDirectory.clear();
    }
    if (workDirectory.empty()) {
        std::fprintf(stderr, "framewriter-bench: cannot make a folder for the recordings: %s\n",
                     std::strerror(errno));
        return 1;
    }

    bench::BenchResults results = bench::RunBenchSuite(options, workDirectory);
    std::string report = bench::RenderBenchReport(results);
    std::printf("%s", report.c_str());
    std::fflush(stdout);

    bool written = true;
    if (!options.markdownPath.empty()) {
        std::ofstream file(options.markdownPath, std::ios::trunc);
        file << report;
        file.close();
        written = bool(file);
        if (!written) {
            std::fprintf(stderr, "framewriter-bench: cannot write %s\n",
                         options.markdownPath.c_str());
        }
    }

    if (options.keepRecordings) {
        std::fprintf(stderr, "recordings kept in %s\n", workDirectory.c_str());
    } else if (madeWorkDirectory) {
        RemoveRecordings(workDirectory);
    }
    return results.AllSucceeded() && written ? 0 : 1;
}
