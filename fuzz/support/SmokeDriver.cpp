// Runs a fuzz target without libFuzzer, for the normal (gcc) build's test suite: every file
// of the target's corpus, then deterministic mutations of them, for a bounded time. It finds
// crashes, hangs and sanitizer reports on the paths the corpus reaches; real coverage-guided
// fuzzing uses the clang build (MIRVANTA_FUZZ=ON).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Arguments are corpus files, directories to walk recursively, or -seconds=N; a path that does not
// exist is skipped without a message. Reaching the end returns 0, because an input that crashes or
// traps ends the process inside the target.
int main(int argc, char** argv)
{
    double seconds = 3.0;
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-seconds=", 0) == 0) {
            // The prefix is nine characters long, so -seconds=0.5 hands 0.5 to atof. Text that is
            // not a number gives 0, and then just the corpus itself runs.
            seconds = std::atof(arg.c_str() + 9);
            continue;
        }
        std::filesystem::path p(arg);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(p)) {
            for (auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) files.push_back(e.path());
            }
        } else if (std::filesystem::exists(p)) {
            files.push_back(p);
        }
        for (auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // One empty input stands in for an empty corpus, which also keeps the modulo by corpus.size()
    // below from dividing by zero.
    if (corpus.empty()) corpus.push_back({});
    for (auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

    // The seed is fixed, so the same corpus in the same order gives the same mutations; the time
    // limit decides how many of them run.
    std::mt19937_64 rng(0x6d69727661ULL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t runs = corpus.size();
    while (std::chrono::steady_clock::now() < deadline) {
        // The clock is read once per 64 inputs, and a batch that has begun is finished even past
        // the deadline.
        for (int batch = 0; batch < 64; ++batch) {
            std::vector<uint8_t> in = corpus[rng() % corpus.size()];
            const int edits = 1 + int(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                switch (rng() % 5) {
                case 0:  // flip a bit
                    if (!in.empty()) in[rng() % in.size()] ^= uint8_t(1u << (rng() % 8));
                    break;
                case 1:  // set an interesting byte
                    if (!in.empty()) {
                        static const uint8_t vals[] = {0x00, 0xff, 0x7f, 0x80, 0xc1, 0xdd, 0xdf, 0xdb, 0x01};
                        in[rng() % in.size()] = vals[rng() % sizeof(vals)];
                    }
                    break;
                case 2:  // truncate
                    if (!in.empty()) in.resize(rng() % in.size());
                    break;
                case 3:  // insert random bytes
                {
                    // The + 1 lets the insertion point be the end of the input too: 4 bytes give
                    // positions 0 to 4.
                    const size_t at = in.empty() ? 0 : rng() % (in.size() + 1);
                    const size_t n = 1 + rng() % 8;
                    for (size_t k = 0; k < n; ++k) in.insert(in.begin() + long(at), uint8_t(rng()));
                    break;
                }
                default:  // duplicate a slice
                    if (in.size() > 2) {
                        const size_t from = rng() % in.size();
                        // The slice stays inside the input: with 10 bytes and from = 7 the length
                        // is 1 to 3. It is copied out first because a vector cannot insert a range
                        // of its own elements.
                        const size_t len = 1 + rng() % std::min<size_t>(64, in.size() - from);
                        std::vector<uint8_t> slice(in.begin() + long(from), in.begin() + long(from + len));
                        in.insert(in.begin() + long(rng() % in.size()), slice.begin(), slice.end());
                    }
                }
            }
            LLVMFuzzerTestOneInput(in.data(), in.size());
            ++runs;
        }
    }
    std::printf("smoke: %zu inputs, no crash\n", runs);
    return 0;
}
