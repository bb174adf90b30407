/*
 * Turns a texture name into a shared decoded image. The name becomes a key, which is looked up
 * under a shared lock; on a miss the file is read, decoded and stored under an exclusive lock. The
 * key is also the path that is read, so the file system is asked for the lower-cased name.
 */
#include "image/image_cache.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "filesystem/vfs.hpp"

namespace kr::image {

namespace {

constexpr const char* kLog = "kr_image";

// The extension of the key's last path component, if it has one: the text after its last
// ".", unless that dot is the component's first character or the component is "..".
std::optional<std::string_view> extension_of(std::string_view key) {
    const std::size_t slash = key.find_last_of("/\\");
    const std::string_view component = slash == std::string_view::npos ? key : key.substr(slash + 1);
    if (component == "..") return std::nullopt;
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return component.substr(dot + 1);
}

struct FoundFile {
    std::vector<std::uint8_t> bytes;
    ImageFormat format;
};

constexpr std::pair<std::string_view, ImageFormat> kFallbacks[] = {
    {"tga", ImageFormat::Tga},
    {"jpg", ImageFormat::Jpeg},
    {"png", ImageFormat::Png},
};

Result<FoundFile> read_image_file(const filesystem::Vfs& vfs, const std::string& key) {
    // No known extension is longer than the four letters of "jpeg". An unknown one counts as part
    // of the name, so "wall.v2" goes on to "wall.v2.tga".
    if (auto extension = extension_of(key); extension && extension->size() <= 4) {
        if (auto format = image_format_from_extension(*extension)) {
            // A failed read returns at once: a missing "wall.tga" never falls back to "wall.jpg".
            KR_TRY(auto bytes, vfs.read(key));
            return FoundFile{std::move(bytes), *format};
        }
    }
    for (const auto& [extension, format] : kFallbacks) {
        auto bytes = vfs.read(fmt::format("{}.{}", key, extension));
        // Any read error moves on to the next extension, not just a missing file.
        if (!bytes) continue;
        KR_DEBUG(kLog, "image: '{}' résolu via .{}", key, extension);
        return FoundFile{std::move(bytes).value(), format};
    }
    KR_WARN(kLog, "image: '{}' introuvable (tga/jpg/png)", key);
    return common::EngineError::filesystem(fmt::format("image not found: {}", key));
}

}  // namespace

std::string image_cache_key(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

ImageCache::ImageCache(std::shared_ptr<const filesystem::Vfs> vfs)
    : vfs_(std::move(vfs)), shared_(std::make_shared<Shared>()) {}

Result<std::shared_ptr<const DecodedImage>> ImageCache::load(std::string_view name) const {
    std::string key = image_cache_key(name);
    {
        // Lookups share the lock, so cached images can be fetched in parallel.
        std::shared_lock lock(shared_->lock);
        if (auto it = shared_->images.find(key); it != shared_->images.end()) return it->second;
    }

    // Reading and decoding run unlocked; two callers missing the same key both decode it.
    KR_TRY(auto file, read_image_file(*vfs_, key));
    KR_TRY(auto decoded, decode_image(file.bytes, file.format));
    auto image = std::make_shared<const DecodedImage>(std::move(decoded));
    {
        std::unique_lock lock(shared_->lock);
        // If two callers decoded the same key, the later one replaces the entry; the other keeps
        // its own image alive through its pointer.
        shared_->images.insert_or_assign(std::move(key), image);
    }
    return image;
}

std::size_t ImageCache::size() const {
    std::shared_lock lock(shared_->lock);
    return shared_->images.size();
}

}  // namespace kr::image
