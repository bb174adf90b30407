// Packed reads through Vfs::read against raw inflate of the same members (the ratio should be
// near 1: the lock, the lookup and the reader add little), and mounting a large root against a
// bare walk of its folders.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "filesystem/vfs.hpp"
#include "support/pk3_writer.hpp"
#include "support/temp_tree.hpp"

namespace {

using kr::filesystem::Vfs;
using kr::testsupport::Pk3Writer;
using kr::testsupport::TempTree;

// Deterministic data of about four bits per byte, so deflate halves it.
std::vector<std::uint8_t> member_data(std::uint32_t seed, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>('a' + ((state >> 24) & 15));
    }
    return out;
}

// ~100 MB of archive: 270 deflated members of 640 KiB, kept for the whole run.
struct BigArchive {
    TempTree tree;
    std::vector<std::uint8_t> bytes;
    std::vector<kr::testsupport::Pk3MemberLocation> members;
    Vfs vfs;

    BigArchive() {
        Pk3Writer writer;
        for (std::uint32_t i = 0; i < 270; ++i) {
            writer.add("textures/big/m" + std::to_string(i) + ".tga", member_data(i, 640 << 10));
        }
        bytes = writer.bytes();
        members = kr::testsupport::pk3_member_locations(bytes);
        tree.write("root/pak0.pk3", bytes);
        if (!vfs.mount(tree.path("root"))) std::abort();
    }
};

const BigArchive& big_archive() {
    static const BigArchive archive;
    return archive;
}

void BM_VfsReadEveryMember(benchmark::State& state) {
    const BigArchive& archive = big_archive();
    std::int64_t total = 0;
    for (auto _ : state) {
        for (const auto& member : archive.members) {
            auto bytes = archive.vfs.read(member.name);
            if (!bytes) std::abort();
            total += static_cast<std::int64_t>(bytes.value().size());
            benchmark::DoNotOptimize(bytes.value().data());
        }
    }
    state.SetBytesProcessed(total);
    state.counters["archive_mb"] = static_cast<double>(archive.bytes.size()) / 1e6;
}
BENCHMARK(BM_VfsReadEveryMember)->Unit(benchmark::kMillisecond);

// The same work without the file system: raw inflate and CRC-32 of each member into a fresh buffer.
void BM_RawInflateEveryMember(benchmark::State& state) {
    const BigArchive& archive = big_archive();
    std::int64_t total = 0;
    for (auto _ : state) {
        for (const auto& member : archive.members) {
            std::vector<std::uint8_t> out(member.size);
            z_stream stream{};
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) std::abort();
            stream.next_in = const_cast<Bytef*>(archive.bytes.data() + member.data_offset);
            stream.avail_in = static_cast<uInt>(member.compressed_size);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
            inflateEnd(&stream);
            benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(out.size())));
            total += static_cast<std::int64_t>(out.size());
        }
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_RawInflateEveryMember)->Unit(benchmark::kMillisecond);

// 10,000 loose files in 100 folders, plus one pk3 of 20,000 small members.
struct BigRoot {
    TempTree tree;

    BigRoot() {
        for (int folder = 0; folder < 100; ++folder) {
            for (int file = 0; file < 100; ++file) {
                tree.write(
                    "root/textures/set" + std::to_string(folder) + "/f" + std::to_string(file) + ".tga", "x");
            }
        }
        Pk3Writer writer;
        for (int i = 0; i < 20000; ++i) {
            writer.add("models/m" + std::to_string(i / 100) + "/part" + std::to_string(i) + ".md3",
                       "IDP3 member " + std::to_string(i));
        }
        writer.write(tree.path("root/pak0.pk3"));
    }
};

const BigRoot& big_root() {
    static const BigRoot root;
    return root;
}

void BM_VfsMountLooseAndArchive(benchmark::State& state) {
    const BigRoot& root = big_root();
    for (auto _ : state) {
        Vfs vfs;
        if (!vfs.mount(root.tree.path("root"))) std::abort();
        if (vfs.entry_count() != 30000) std::abort();
        benchmark::DoNotOptimize(vfs.entry_count());
    }
}
BENCHMARK(BM_VfsMountLooseAndArchive)->Unit(benchmark::kMillisecond);

// The floor: walking the same folders and touching each entry's type, nothing indexed or opened.
void BM_BareDirectoryWalk(benchmark::State& state) {
    const BigRoot& root = big_root();
    for (auto _ : state) {
        std::size_t files = 0;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(root.tree.path("root"), ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec)) ++files;
        }
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_BareDirectoryWalk)->Unit(benchmark::kMillisecond);

}  // namespace
