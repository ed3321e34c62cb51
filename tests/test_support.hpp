// Helpers for tests that run the built programs in a scratch directory.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

// A fresh directory for one test, removed when the test ends.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("halfkp-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs halfkp-eval in the directory with the given extra shell words (such
// as arguments), standard output going to stdoutTarget.
inline RunResult runEvaluator(const ScratchDirectory& dir, const std::string& arguments = "",
                              const std::string& stdoutTarget = "") {
    const auto outPath = dir / "stdout.txt";
    const auto errPath = dir / "stderr.txt";
    const std::string target = stdoutTarget.empty() ? "'" + outPath.string() + "'" : stdoutTarget;
    const std::string command = "cd '" + dir.path().string() + "' && '" HALFKP_EVAL_PATH "' " + arguments +
                                " > " + target + " 2> '" + errPath.string() + "' < /dev/null";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}
