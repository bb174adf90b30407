#pragma once
// The shared texture cache: texture names from shaders and maps to decoded RGBA8 images, each
// read through the virtual file system and decoded once. Copies of an ImageCache share the
// file system and the map, so every holder sees every image any of them loaded.
//
//   ImageCache cache(vfs);
//   KR_TRY(auto image, cache.load("textures/base/wall"));  // .tga, else .jpg, else .png
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "image/image.hpp"

namespace kr::filesystem {
class Vfs;
}

namespace kr::image {

// The cache key of a texture name: trailing "/" removed, then A-Z lower-cased.
std::string image_cache_key(std::string_view name);

class ImageCache {
public:
    explicit ImageCache(std::shared_ptr<const filesystem::Vfs> vfs);

    // The image of `name`, from the cache or read and decoded now. A name with a tga, jpg,
    // jpeg or png extension is read as it is (the file system's error when it is missing);
    // any other name is tried with ".tga", ".jpg" and ".png" appended, in that order
    // (Filesystem "image not found: {key}"). Parse "image decode failed: {reason}" when the
    // bytes do not decode. Failures are not cached.
    Result<std::shared_ptr<const DecodedImage>> load(std::string_view name) const;

    // How many images are stored.
    std::size_t size() const;

private:
    struct Shared {
        mutable std::shared_mutex lock;
        std::unordered_map<std::string, std::shared_ptr<const DecodedImage>> images;
    };

    std::shared_ptr<const filesystem::Vfs> vfs_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kr::image
