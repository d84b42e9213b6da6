// Stands in for libFuzzer where the compiler has none: runs every corpus file
// through the target, then random mutations of them until the time is up.
// Takes the same arguments as a libFuzzer run: -max_total_time=SECONDS,
// -seed=N and corpus directories or files.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void run(const Input& input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

void addFile(const std::filesystem::path& path, std::vector<Input>& corpus) {
    std::ifstream in(path, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One random change of the kinds that find framing faults: flipped bytes,
// lengths set to edge values, cuts, repeats and random tails.
Input mutate(Input input, std::mt19937_64& random) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(random() % n); };
    switch (random() % 6) {
    case 0:
        if (!input.empty())
            input[pick(input.size())] ^= std::uint8_t(1u << (random() % 8));
        break;
    case 1: {
        static constexpr std::uint32_t Edges[] = {0,    1,       6,        7,          0x7F,
                                                  0xFF, 0x10000, 0x101000, 0x7FFFFFFF, 0xFFFFFFFF};
        if (input.size() >= 4) {
            const std::size_t at = pick(input.size() - 3);
            const std::uint32_t v = Edges[random() % std::size(Edges)];
            for (int i = 0; i < 4; ++i)
                input[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
        }
        break;
    }
    case 2:
        input.resize(pick(input.size() + 1));
        break;
    case 3: {
        const Input copy = input;
        input.insert(input.end(), copy.begin(), copy.end());
        break;
    }
    case 4:
        for (std::size_t n = pick(64) + 1; n > 0; --n)
            input.push_back(std::uint8_t(random()));
        break;
    default:
        if (!input.empty())
            input.erase(input.begin() + std::ptrdiff_t(pick(input.size())));
        break;
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    std::uint64_t seed = std::random_device{}();
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-max_total_time=")) {
            seconds = std::atof(argv[i] + 16);
        } else if (arg.starts_with("-seed=")) {
            seed = std::strtoull(argv[i] + 6, nullptr, 10);
        } else if (arg.starts_with("-")) {
            continue; // other libFuzzer options mean nothing here
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    addFile(entry.path(), corpus);
        } else {
            addFile(arg, corpus);
        }
    }
    for (const Input& input : corpus)
        run(input);
    if (corpus.empty())
        corpus.emplace_back();

    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        Input input = corpus[random() % corpus.size()];
        for (int n = int(random() % 4) + 1; n > 0; --n)
            input = mutate(std::move(input), random);
        run(input);
        ++runs;
        if (runs % 64 == 0 && input.size() < 4096)
            corpus.push_back(std::move(input)); // keep some variety to mutate further
        if (corpus.size() > 4096)
            corpus.erase(corpus.begin() + 1, corpus.begin() + 2048);
    }
    std::printf("frame fuzz driver: %llu random inputs, seed %llu\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed));
    return 0;
}
