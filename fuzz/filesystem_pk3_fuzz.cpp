// Mounts an arbitrary buffer as a root's only pk3, then lists and reads every entry.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "filesystem/vfs.hpp"

namespace {

// One folder per process, removed at exit.
struct FuzzRoot {
    std::filesystem::path path;
    FuzzRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kr-fuzz-pk3-XXXXXX").string();
        // mkdtemp rewrites the trailing X's inside pattern itself, so path can be taken from it
        // only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~FuzzRoot() {
        // With an error_code, a failed removal is not thrown; an exception leaving a destructor
        // would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& fuzz_root() {
    static const FuzzRoot root;
    return root.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path pk3 = fuzz_root() / "pak0.pk3";
    {
        // Each input reuses this file name, so truncation drops the previous bytes; the enclosing
        // block closes and flushes the stream before the mount.
        std::ofstream out(pk3, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kr::filesystem::Vfs vfs;
    if (!vfs.mount(fuzz_root())) return 0;
    for (const std::string& path : vfs.list_with_prefix("")) {
        // Arbitrary bytes may list entries that cannot be read, so the result is not checked.
        auto bytes = vfs.read(path);
        (void)bytes;
    }
    (void)vfs.list_with_suffix(".BSP");
    return 0;
}
