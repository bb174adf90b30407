/*
 * Turns the bytes of a binary glTF file into one flat, baked triangle list with its images, lights
 * and bounds. load_glb turns away foreign bytes, import_document checks the container and its JSON
 * before tinygltf parses them and decodes the embedded images, and build_glb_model then walks the
 * nodes and writes vertices and indices. The checks must come before the reader, because they
 * cover what it leaves out. One NodeWalker serves both the mesh walk and the light walks, so they
 * draw on the same step budget. Expected failures travel back as GlbError values.
 */
#include "model/glb.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/numeric.hpp"
#include "model/glb_tinygltf.hpp"

namespace kr::model {

// The text depends on the kind: Gltf and Other carry their own detail in text_, while NoMesh and
// NoPositions have fixed sentences and ignore it.
std::string GlbError::message() const {
    switch (kind_) {
        case Kind::Gltf:
            return fmt::format("gltf: {}", text_);
        case Kind::NoMesh:
            return "glb: aucun mesh trouvé";
        case Kind::NoPositions:
            return "glb: primitive sans positions";
        case Kind::Other:
            return fmt::format("glb: {}", text_);
    }
    // Reached only if kind_ holds a value that none of the cases names.
    return {};
}

namespace {

constexpr const char* kLog = "kr_model::glb";

// The first 23 bytes of a Git LFS pointer file's version line.
constexpr std::string_view kLfsPointerStart = "version https://git-lfs";
// Shown instead of the generic wrong-magic error, so that the reader of the message learns which
// command brings in the real file.
constexpr const char* kLfsPointerText =
    "Fichier GLB est un pointer Git LFS non résolu — lance `git lfs pull` à la racine du repo pour "
    "télécharger les vrais binaires (~232 MB)";

// Deeper JSON would let the reader's recursive value parsing exhaust the stack.
constexpr int kMaxJsonDepth = 128;

using Json = nlohmann::json;

// The callers in this file test the length first: check_container reads at 8 and 12 only after 20
// bytes are known to exist, and at json_end only once the eight bytes there lie inside the
// declared length.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
    return common::read_le<std::uint32_t>(data, at);
}

// Checks the reader leaves out: the BIN chunk's header and data must lie inside the declared
// length (it admits a chunk whose last 8 bytes run past the end). Gives the JSON chunk.
Result<std::span<const std::uint8_t>, GlbError> check_container(std::span<const std::uint8_t> data) {
    // import_document later narrows the size to an unsigned int for the reader, so a larger size
    // has to stop here or it would be cut to a wrong, smaller one.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        return GlbError::gltf("GLB data exceeds 4GB");
    }
    // Twelve bytes of file header and eight of the JSON chunk's header; the reads below and the
    // subspan at the end rely on them.
    if (data.size() < 20) return GlbError::gltf("Too short data size for glTF Binary.");
    const std::uint64_t length = read_u32(data, 8);
    // Widened to 64 bits before the addition, since a chunk length near 2^32 would wrap in 32 bits
    // and then pass the comparison below.
    const std::uint64_t json_end = 20 + std::uint64_t{read_u32(data, 12)};
    // Bytes after the declared length are tolerated, but a declared length past the data, or a
    // JSON chunk past the declared length, is not.
    if (length > data.size() || json_end > length) return GlbError::gltf("Invalid glTF binary.");
    // A file may end right after its JSON chunk. Otherwise the rest must hold a whole chunk: with
    // a length of 100 and a JSON chunk of 60 bytes, json_end is 80, the next header takes 80 to
    // 87, and at most 12 bytes of data may follow.
    if (json_end < length) {
        if (json_end + 8 > length) return GlbError::gltf("BIN chunk header runs past the end of the GLB");
        const std::uint64_t bin_length = read_u32(data, json_end);
        if (json_end + 8 + bin_length > length) {
            return GlbError::gltf("BIN chunk data runs past the end of the GLB");
        }
    }
    return data.subspan(20, json_end - 20);
}

// Counts brackets without parsing, in one pass and with no recursion, so it can run on any input
// before the first real parse in check_image_views. It does not judge whether the JSON is well
// formed; that stays with the parser.
Result<void, GlbError> check_json_depth(std::span<const std::uint8_t> json) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::uint8_t c : json) {
        // Brackets inside a string are text, not nesting. A backslash shields the byte after it,
        // so in "a\"[" the inner quote does not end the string and the bracket is not counted.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // The 128th open level is still accepted and the 129th fails. Objects and arrays share
            // the one counter, as both nest in the parser.
            if (++depth > kMaxJsonDepth) {
                return GlbError::gltf(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
            }
        } else if (c == '}' || c == ']') {
            // Unmatched closers can take the count below zero; that does no harm here, as such
            // text is malformed and the parser rejects it.
            --depth;
        }
    }
    return kr::ok();
}

// An integer property as the reader takes it, or none.
std::optional<int> json_int(const Json& object, const char* key) {
    auto it = object.find(key);
    // A number written with a fraction or exponent, such as 2.0, is a float to the JSON library
    // and counts as absent here.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return static_cast<int>(it->get<std::int64_t>());
}

// Missing, negative and fractional values all read as 0. For byteOffset that is the format's
// default; for a buffer's byteLength it means that no view with any bytes can fit.
std::uint64_t json_unsigned(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

// Null covers a missing array, an index outside it and an element that is not an object, so
// callers need one test before they look up properties.
const Json* json_element(const Json& document, const char* array, int index) {
    auto it = document.find(array);
    if (it == document.end() || !it->is_array() || index < 0 || std::size_t(index) >= it->size())
        return nullptr;
    const Json& element = (*it)[std::size_t(index)];
    return element.is_object() ? &element : nullptr;
}

// The reader hands an image's buffer-view bytes to the image loader without checking that the
// view lies inside its buffer, so that is checked here first.
Result<void, GlbError> check_image_views(std::span<const std::uint8_t> json_chunk) {
    // Parsing with exceptions off gives a discarded value on bad JSON, which fails the object test
    // below. Running out of memory can still throw, so the call sits inside import_document's try
    // block.
    const Json document = Json::parse(json_chunk.begin(), json_chunk.end(), nullptr, false);
    if (!document.is_object()) return kr::ok();  // the reader reports it
    auto images = document.find("images");
    if (images == document.end() || !images->is_array()) return kr::ok();
    for (std::size_t i = 0; i < images->size(); ++i) {
        const Json& image = (*images)[i];
        // Entries whose shape is wrong, here and in the steps below, are passed over, not
        // reported: this function judges only views it can resolve completely.
        if (!image.is_object()) continue;
        const auto view_index = json_int(image, "bufferView");
        if (!view_index) continue;
        const Json* view = json_element(document, "bufferViews", *view_index);
        if (view == nullptr) continue;
        const auto buffer_index = json_int(*view, "buffer");
        const Json* buffer = buffer_index ? json_element(document, "buffers", *buffer_index) : nullptr;
        if (buffer == nullptr) continue;
        const std::uint64_t offset = json_unsigned(*view, "byteOffset");
        const std::uint64_t length = json_unsigned(*view, "byteLength");
        // The sum is checked for overflow, so a huge offset cannot wrap round to a small end. With
        // offset 100, length 50 and a buffer of 120 bytes the end is 150, and the image is
        // refused.
        const auto end = common::checked_add_u(offset, length);
        if (!end || *end > json_unsigned(*buffer, "byteLength") ||
            length > std::uint64_t(std::numeric_limits<int>::max())) {
            // One bad view fails the whole load, since the reader would go on to hand its bytes to
            // load_image_data.
            return GlbError::gltf(
                fmt::format("image[{}] bufferView {} lies outside its buffer", i, *view_index));
        }
    }
    return kr::ok();
}

// No file is ever opened on behalf of a GLB.
bool refuse_file_exists(const std::string&, void*) { return false; }
// Returns the path unchanged, with no expansion of variables or home directories, so the refusals
// below name the path as the file gave it.
std::string keep_file_path(const std::string& path, void*) { return path; }
// The message is appended because the reader collects its errors in one string; err may be null,
// in which case only the false result tells of the refusal.
bool refuse_file_read(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
    if (err != nullptr) *err += fmt::format("reading '{}' is not allowed", path);
    return false;
}
bool refuse_file_write(std::string* err, const std::string& path, const std::vector<unsigned char>&, void*) {
    if (err != nullptr) *err += fmt::format("writing '{}' is not allowed", path);
    return false;
}

// Decodes one embedded image once, with kr-image's decoder for its media type; the pixels stay
// in the document for the model's images.
bool load_image_data(tinygltf::Image* image, int index, std::string* err, std::string*, int, int,
                     const unsigned char* bytes, int size, void*) {
    // Puts the image's index before each reason and returns false, so every refusal below can be a
    // single return.
    auto fail = [&](std::string text) {
        if (err != nullptr) *err += fmt::format("image[{}]: {}", index, text);
        return false;
    };
    // Only images stored in a buffer view had their range checked by check_image_views; an image
    // without a view is refused before its bytes are looked at.
    if (image->bufferView < 0) return fail("data URIs are not read");
    std::optional<image::ImageFormat> format;
    if (image->mimeType == "image/png") format = image::ImageFormat::Png;
    if (image->mimeType == "image/jpeg") format = image::ImageFormat::Jpeg;
    // The match is exact, so a missing or differently spelled media type is refused and the
    // content is not sniffed to find the format.
    if (!format) return fail(fmt::format("unsupported media type \"{}\"", image->mimeType));
    // Must precede the conversion to size_t, where a negative size would become an enormous
    // length.
    if (size < 0) return fail("bad buffer view");
    auto decoded = image::decode_image(std::span(bytes, std::size_t(size)), *format);
    if (!decoded) return fail(decoded.error().text());
    image->width = int(decoded.value().width);
    image->height = int(decoded.value().height);
    // Four components of 8 bits is the layout decode_glb_image insists on later; these fields and
    // the size of the pixel list have to agree or the image is dropped there.
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image = std::move(decoded.value().pixels);
    return true;
}

// Strips the line ends that would otherwise trail in a one-line message. If nothing is left, a
// fixed text keeps the error from being blank.
std::string trim_reader_text(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::string("invalid glTF") : text;
}

// The order matters: the container check yields the JSON range, the depth check makes that range
// fit to parse, and only then is it parsed, first for the image views and then by the reader.
Result<tinygltf::Model, GlbError> import_document(std::span<const std::uint8_t> data) {
    KR_TRY(auto json_chunk, check_container(data));
    KR_TRYV(check_json_depth(json_chunk));
    try {
        KR_TRYV(check_image_views(json_chunk));
        tinygltf::TinyGLTF reader;
        // Every file operation is replaced before the load starts, so the reader has no callback
        // left that reaches the disk.
        reader.SetFsCallbacks(tinygltf::FsCallbacks{refuse_file_exists, keep_file_path, refuse_file_read,
                                                    refuse_file_write, nullptr});
        reader.SetImageLoader(load_image_data, nullptr);
        tinygltf::Model document;
        std::string err;
        std::string warn;
        // Warnings are collected but not passed on; the empty last argument is the base directory,
        // which no callback here would use.
        if (!reader.LoadBinaryFromMemory(&document, &err, &warn, data.data(),
                                         static_cast<unsigned>(data.size()), "")) {
            return GlbError::gltf(trim_reader_text(std::move(err)));
        }
        // The reader can succeed and still leave an image that names a URI. Such an image would
        // have no pixels, so the load fails here with its name instead of quietly losing a
        // texture.
        for (std::size_t i = 0; i < document.images.size(); ++i) {
            if (!document.images[i].uri.empty()) {
                return GlbError::gltf(
                    fmt::format("image[{}]: external URI \"{}\" is not read", i, document.images[i].uri));
            }
        }
        return document;
    } catch (const std::exception& error) {
        return GlbError::gltf(error.what());
    }
}

// ---- node walks ----

glm::mat4 local_transform(const tinygltf::Node& node) {
    // A full matrix wins over separate translation, rotation and scale. Its 16 values are stored
    // column by column, as glm keeps them: value 13 is column 3, row 1, the y of the translation.
    if (node.matrix.size() == 16) {
        glm::mat4 m(1.0f);
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row)
                m[column][row] = float(node.matrix[std::size_t(column * 4 + row)]);
        }
        return m;
    }
    // Each part that is absent or has the wrong number of values keeps its neutral default, so a
    // node with no transform at all gives the identity.
    glm::vec3 translation(0.0f);
    glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);  // glm takes w first; glTF stores x, y, z, w
    glm::vec3 scale(1.0f);
    if (node.translation.size() == 3) {
        translation = {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])};
    }
    if (node.rotation.size() == 4) {
        rotation = glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                             float(node.rotation[2]));
    }
    if (node.scale.size() == 3) scale = {float(node.scale[0]), float(node.scale[1]), float(node.scale[2])};
    glm::mat4 m = glm::mat4_cast(rotation);
    // Scaling the columns of the rotation equals rotation times scale, so a point is scaled first,
    // then rotated, and last moved by the fourth column. Scaling rows instead would stretch along
    // the parent's axes.
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

// Depth-first walks from a scene's roots in order, a node before its children. Each node is
// visited at most once per walk, which breaks cycles and keeps shared children from
// multiplying the model. All walks of a load share one budget of steps, so a file with many
// scenes over many nodes cannot make them run without end.
class NodeWalker {
public:
    // Keeps a reference, so the document must outlive the walker. The stamps start at 0 and the
    // first walk is number 1, so no node looks visited at the start.
    explicit NodeWalker(const tinygltf::Model& document)
        : document_(document), stamps_(document.nodes.size(), 0) {}

    // False when the step budget ran out.
    template <class Visit>
    bool walk(const std::vector<int>& roots, Visit&& visit) {
        // A new walk number makes all old stamps stale at once, without clearing a list as long as
        // the node list. It cannot wrap, since every walk costs at least one step of the budget.
        ++walk_;
        // The start of a walk costs a step too, so a file with countless empty scenes also runs
        // out. The budget is 4,194,304 steps; 40 scenes over 100,000 nodes take 4,000,000 plus 40
        // for the starts.
        if (++steps_ > kMaxWalkSteps) return false;
        worlds_.clear();
        for (int root : roots) {
            pending_.push_back({root, kIdentity});
            while (!pending_.empty()) {
                // Charged for every entry taken off the stack, including repeated and invalid
                // indices, because those cost time as well.
                if (++steps_ > kMaxWalkSteps) return false;
                // Copied out before pop_back ends the life of the stack's last element.
                const Pending next = pending_.back();
                pending_.pop_back();
                if (next.node < 0 || std::size_t(next.node) >= document_.nodes.size()) continue;
                std::uint32_t& stamp = stamps_[std::size_t(next.node)];
                // The first path to a node decides its world transform; later paths within the
                // same walk are ignored.
                if (stamp == walk_) continue;
                stamp = walk_;
                const tinygltf::Node& node = document_.nodes[std::size_t(next.node)];
                // Parents are kept as slots in worlds_, not as matrices in each pending entry,
                // which keeps the stack small for nodes with many children. A parent is always
                // stored before its children are pushed, so its slot is filled.
                const glm::mat4 parent = next.parent == kIdentity ? glm::mat4(1.0f) : worlds_[next.parent];
                worlds_.push_back(parent * local_transform(node));
                const std::uint32_t slot = std::uint32_t(worlds_.size() - 1);
                // The matrix is passed by reference into worlds_ and the next visited node may
                // move that list, so a visitor must copy it if it wants to keep it.
                visit(node, worlds_[slot]);
                // Pushed in reverse because the stack gives back the last entry first: children 4,
                // 7, 9 go on as 9, 7, 4 and are visited as 4, 7, 9.
                for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
                    pending_.push_back({*child, slot});
                }
            }
        }
        return true;
    }

    // Meant for use right after walk returned false. The walker is not reset, so further walks
    // would fail as well.
    GlbError exhausted() const {
        return GlbError::other(fmt::format("trop de nœuds parcourus ({} > {})", steps_, kMaxWalkSteps));
    }

private:
    // Far beyond any prop: every node of a 100k-node file reached from 40 scenes.
    static constexpr std::uint64_t kMaxWalkSteps = std::uint64_t{1} << 22;
    // Marks a root, which has no parent matrix. The step budget keeps worlds_ far shorter than
    // this value, so no real slot can equal it.
    static constexpr std::uint32_t kIdentity = 0xFFFFFFFF;

    struct Pending {
        int node;
        std::uint32_t parent;  // slot in worlds_, or kIdentity
    };

    const tinygltf::Model& document_;
    std::vector<std::uint32_t> stamps_;  // the last walk that visited each node
    std::uint32_t walk_ = 0;
    std::uint64_t steps_ = 0;
    std::vector<Pending> pending_;
    std::vector<glm::mat4> worlds_;  // world transforms of this walk's visited nodes
};

using MeshInstances = std::vector<std::vector<glm::mat4>>;

// For each mesh, the world transforms at which the chosen scene places it.
Result<MeshInstances, GlbError> collect_mesh_instances(const tinygltf::Model& document, NodeWalker& walker) {
    // One list per mesh, indexed like document.meshes; reserve_output and build_glb_model index it
    // that way without a test.
    MeshInstances instances(document.meshes.size());
    if (document.scenes.empty()) {
        // Without scenes there is nothing to walk, so each mesh is placed once, untransformed.
        for (auto& list : instances) list.push_back(glm::mat4(1.0f));
        return instances;
    }
    // The first scene stands in when the file names no default or names one that does not exist.
    std::size_t scene = 0;
    if (document.defaultScene >= 0 && std::size_t(document.defaultScene) < document.scenes.size()) {
        scene = std::size_t(document.defaultScene);
    }
    const bool done =
        walker.walk(document.scenes[scene].nodes, [&](const tinygltf::Node& node, const glm::mat4& world) {
            if (node.mesh >= 0 && std::size_t(node.mesh) < instances.size()) {
                // A mesh used by several nodes gets several placements, and one used by none keeps
                // an empty list and is left out of the model.
                instances[std::size_t(node.mesh)].push_back(world);
            }
        });
    if (!done) return walker.exhausted();
    return instances;
}

// Names are matched exactly; a light of any other type is skipped by collect_lights without
// failing the load.
std::optional<GlbLightKind> light_kind(const std::string& type) {
    if (type == "point") return GlbLightKind::Point;
    if (type == "directional") return GlbLightKind::Directional;
    if (type == "spot") return GlbLightKind::Spot;
    return std::nullopt;
}

// Every scene's lights, a node reached from two scenes counting twice.
Result<std::vector<GlbLight>, GlbError> collect_lights(const tinygltf::Model& document, NodeWalker& walker) {
    std::vector<GlbLight> lights;
    // Counts past the limit while the list stops growing at it, so the error can give the real
    // total without storing all those lights.
    std::uint64_t found = 0;
    for (const auto& scene : document.scenes) {
        const bool done = walker.walk(scene.nodes, [&](const tinygltf::Node& node, const glm::mat4& world) {
            auto extension = node.extensions.find("KHR_lights_punctual");
            // Nodes without a usable light reference are passed over silently; a bad reference
            // costs only that light.
            if (extension == node.extensions.end() || !extension->second.IsObject()) return;
            if (!extension->second.Has("light")) return;
            const tinygltf::Value& index = extension->second.Get("light");
            if (!index.IsInt()) return;
            const int light_index = index.GetNumberAsInt();
            if (light_index < 0 || std::size_t(light_index) >= document.lights.size()) return;
            const tinygltf::Light& source = document.lights[std::size_t(light_index)];
            const auto kind = light_kind(source.type);
            if (!kind) return;
            GlbLight light;
            // The fourth column of the world matrix is the node's origin. The pre-transform is not
            // applied to it; like the bounds, the light stays in the scene's own space.
            light.position = glm::vec3(world[3]);
            if (source.color.size() == 3) {
                light.color = {float(source.color[0]), float(source.color[1]), float(source.color[2])};
            }
            light.intensity = float(source.intensity);
            light.range = float(source.range);
            light.kind = *kind;
            if (++found <= kMaxGlbLights) lights.push_back(light);
        });
        if (!done) return walker.exhausted();
    }
    if (found > kMaxGlbLights)
        return GlbError::other(fmt::format("trop de lumières ({} > {})", found, kMaxGlbLights));
    return lights;
}

// ---- accessor reading ----

struct Elements {
    // Points into the document's buffer and owns nothing, so it is valid only while the document
    // is left unchanged.
    const std::uint8_t* first = nullptr;
    // Bytes from the start of one element to the start of the next, which may be more than the
    // element's size when attributes are interleaved.
    std::size_t stride = 0;
};

std::size_t component_size(int component_type) {
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return 4;
        default:
            // Zero marks a component type that cannot be read; read_elements turns it into a
            // failure.
            return 0;
    }
}

// `count` elements of `element_size` bytes from `byte_offset` into a buffer view, every byte
// inside the view and the view inside its buffer; none when anything lies outside.
std::optional<Elements> locate(const tinygltf::Model& document, int view_index, std::uint64_t byte_offset,
                               std::uint64_t count, std::size_t element_size, bool use_view_stride) {
    if (view_index < 0 || std::size_t(view_index) >= document.bufferViews.size()) return std::nullopt;
    const tinygltf::BufferView& view = document.bufferViews[std::size_t(view_index)];
    if (view.buffer < 0 || std::size_t(view.buffer) >= document.buffers.size()) return std::nullopt;
    const std::vector<unsigned char>& buffer = document.buffers[std::size_t(view.buffer)].data;
    const auto view_end = common::checked_add_u(view.byteOffset, view.byteLength);
    if (!view_end || *view_end > buffer.size()) return std::nullopt;
    // A view's stride counts only for vertex-style accessors; sparse indices and values are passed
    // in with it off and are taken as tightly packed.
    const std::size_t stride = use_view_stride && view.byteStride != 0 ? view.byteStride : element_size;
    if (count > 0) {
        // The last element needs its own size, not a whole stride: three 12-byte elements at
        // stride 16 take 2 * 16 + 12 = 44 bytes. Each operation is checked, so a huge count cannot
        // wrap into a range that seems to fit.
        const auto span = common::checked_mul_u(count - 1, stride);
        const auto last = span ? common::checked_add_u(*span, element_size) : std::nullopt;
        const auto end = last ? common::checked_add_u(byte_offset, *last) : std::nullopt;
        if (!end || *end > view.byteLength) return std::nullopt;
    } else if (byte_offset > view.byteLength) {
        return std::nullopt;
    }
    return Elements{buffer.data() + view.byteOffset + byte_offset, stride};
}

// Integers are scaled so that their largest value becomes 1: a byte of 51 gives 0.2. The bytes are
// copied out with memcpy because an element need not be aligned for its type.
float read_component(const std::uint8_t* at, int component_type) {
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float value;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return float(at[0]) / 255.0f;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t value;
            std::memcpy(&value, at, sizeof value);
            return float(value) / 65535.0f;
        }
        default:
            return 0.0f;
    }
}

// Indices keep their integer value, unlike read_component's scaled result. Callers filter with
// is_index_type first, so the default case is only a fallback.
std::uint32_t read_index(const std::uint8_t* at, int component_type) {
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return at[0];
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t value;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            std::uint32_t value;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        default:
            return 0;
    }
}

bool is_index_type(int component_type) {
    return component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// Reads up to `limit` elements of `components` values each, sparse substitutions applied; an
// accessor without a buffer view reads as zeros. `convert(element, out)` decodes one element.
// None when the accessor's data cannot be read.
template <class T, class Convert>
std::optional<std::vector<T>> read_elements(const tinygltf::Model& document,
                                            const tinygltf::Accessor& accessor, std::size_t components,
                                            std::uint64_t limit, Convert&& convert) {
    const std::size_t element_size = component_size(accessor.componentType) * components;
    if (element_size == 0) return std::nullopt;
    // The limit bounds both the reading and the allocation, whatever count the accessor declares;
    // this matters most without a buffer view, where no stored bytes bound it.
    const std::uint64_t count = std::min<std::uint64_t>(accessor.count, limit);
    // Every range is checked before anything is allocated.
    std::optional<Elements> elements;
    if (accessor.bufferView >= 0) {
        elements = locate(document, accessor.bufferView, accessor.byteOffset, count, element_size, true);
        if (!elements) return std::nullopt;
    }
    const auto& sparse = accessor.sparse;
    std::optional<Elements> indices;
    std::optional<Elements> values;
    std::size_t index_size = 0;
    if (sparse.isSparse) {
        // The counts and offsets are signed in the reader's types, so negatives are refused before
        // the casts to unsigned below.
        if (sparse.count < 0 || std::uint64_t(sparse.count) > accessor.count) return std::nullopt;
        if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0) return std::nullopt;
        if (!is_index_type(sparse.indices.componentType)) return std::nullopt;
        index_size = component_size(sparse.indices.componentType);
        indices = locate(document, sparse.indices.bufferView, std::uint64_t(sparse.indices.byteOffset),
                         std::uint64_t(sparse.count), index_size, false);
        values = locate(document, sparse.values.bufferView, std::uint64_t(sparse.values.byteOffset),
                        std::uint64_t(sparse.count), element_size, false);
        if (!indices || !values) return std::nullopt;
    }
    // Starts as zeros, which is already the answer for an accessor without a buffer view; sparse
    // values then go on top.
    std::vector<T> out(count * components, T{});
    if (elements) {
        for (std::uint64_t i = 0; i < count; ++i)
            convert(elements->first + i * elements->stride, &out[i * components]);
    }
    // Substitutions come after the base values so that they win, and of two for the same element
    // the later one stays.
    if (sparse.isSparse) {
        for (int i = 0; i < sparse.count; ++i) {
            const std::uint32_t target =
                read_index(indices->first + std::size_t(i) * index_size, sparse.indices.componentType);
            // Checked against the declared count, not the shortened one. With 100 declared and a
            // limit of 60, target 80 is valid but not stored, while target 100 makes the whole
            // accessor unreadable.
            if (target >= accessor.count) return std::nullopt;
            if (target < count)
                convert(values->first + std::size_t(i) * element_size, &out[target * components]);
        }
    }
    return out;
}

// Null stands for both an absent attribute and an index outside the accessor list; read_vec3 and
// read_uv accept null and answer with none.
const tinygltf::Accessor* attribute(const tinygltf::Model& document, const tinygltf::Primitive& primitive,
                                    const char* semantic) {
    auto it = primitive.attributes.find(semantic);
    if (it == primitive.attributes.end() || it->second < 0 ||
        std::size_t(it->second) >= document.accessors.size()) {
        return nullptr;
    }
    return &document.accessors[std::size_t(it->second)];
}

// Three floats per element (positions and normals); glTF allows only FLOAT for both.
std::optional<std::vector<float>> read_vec3(const tinygltf::Model& document,
                                            const tinygltf::Accessor* accessor, std::uint64_t limit) {
    // Any other type or component gives none. For positions that ends the load; for normals
    // build_glb_model carries on as if the file had none.
    if (accessor == nullptr || accessor->type != TINYGLTF_TYPE_VEC3 ||
        accessor->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
        return std::nullopt;
    }
    return read_elements<float>(document, *accessor, 3, limit, [](const std::uint8_t* at, float* out) {
        std::memcpy(out, at, 3 * sizeof(float));
    });
}

// Texture coordinates: float, or normalised unsigned bytes or shorts.
std::optional<std::vector<float>> read_uv(const tinygltf::Model& document, const tinygltf::Accessor* accessor,
                                          std::uint64_t limit) {
    if (accessor == nullptr || accessor->type != TINYGLTF_TYPE_VEC2) return std::nullopt;
    const int type = accessor->componentType;
    if (type != TINYGLTF_COMPONENT_TYPE_FLOAT && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        return std::nullopt;
    }
    const std::size_t size = component_size(type);
    return read_elements<float>(document, *accessor, 2, limit,
                                [type, size](const std::uint8_t* at, float* out) {
                                    out[0] = read_component(at, type);
                                    // The second value follows the first by one component, so the
                                    // step is 4 bytes for floats, 2 for shorts and 1 for bytes.
                                    out[1] = read_component(at + size, type);
                                });
}

std::optional<std::vector<std::uint32_t>> read_indices(const tinygltf::Model& document,
                                                       const tinygltf::Accessor& accessor) {
    // The limit passed below is the accessor's own count, so the caller has to cap that count
    // before calling, as build_glb_model does.
    if (accessor.type != TINYGLTF_TYPE_SCALAR || !is_index_type(accessor.componentType)) return std::nullopt;
    const int type = accessor.componentType;
    return read_elements<std::uint32_t>(
        document, accessor, 1, accessor.count,
        [type](const std::uint8_t* at, std::uint32_t* out) { *out = read_index(at, type); });
}

// ---- the model ----

// The image of a texture, decoded when the document was imported; none when the texture or its
// image is missing.
std::optional<image::DecodedImage> decode_glb_image(const tinygltf::Model& document, int texture_index) {
    if (texture_index < 0 || std::size_t(texture_index) >= document.textures.size()) return std::nullopt;
    const int source = document.textures[std::size_t(texture_index)].source;
    if (source < 0 || std::size_t(source) >= document.images.size()) return std::nullopt;
    const tinygltf::Image& stored = document.images[std::size_t(source)];
    // Tests that the stored image has the form load_image_data leaves, so an image that was never
    // filled gives none.
    if (stored.width <= 0 || stored.height <= 0 || stored.component != 4 || stored.bits != 8)
        return std::nullopt;
    // Guarantees width * height * 4 bytes to whoever uses the result; a 2 x 3 image must have
    // exactly 24.
    if (stored.image.size() != std::size_t(stored.width) * std::size_t(stored.height) * 4)
        return std::nullopt;
    // The pixels are copied, not moved, because another texture slot may refer to the same image.
    return image::DecodedImage{std::uint32_t(stored.width), std::uint32_t(stored.height), stored.image};
}

// Factors outside 0 to 1 are pulled to the nearer end: 1.7 gives 255 and -0.2 gives 0.
std::uint8_t color_byte(double factor) {
    const float c = float(factor);
    // NaN passes both clamps; the saturating cast turns it into 0.
    return common::saturating_cast<std::uint8_t>(
        std::clamp(std::clamp(c, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f));
}

// Rust-like float text: integral values keep a ".0" so bounds read as numbers with a point.
std::string float_text(float value) {
    std::string text = fmt::format("{}", value);
    // The search set leaves alone text that already has a point or an exponent, and its "n"
    // catches "inf" and "nan". So 2 becomes "2.0", while 1e+20 and inf stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string vec3_text(const glm::vec3& v) {
    return fmt::format("[{}, {}, {}]", float_text(v.x), float_text(v.y), float_text(v.z));
}

std::string too_many_vertices(std::uint64_t count) {
    return fmt::format("trop de sommets ({} > {})", count, kMaxGlbVertices);
}

std::string too_many_indices(std::uint64_t count) {
    return fmt::format("trop d'indices ({} > {})", count, kMaxGlbIndices);
}

// One placement's vertices, baked: each position under the placement (which widens the
// bounds), then under the pre-transform; each normal under the inverse transpose of both,
// normalised, or left (0, 0, 0) when the reciprocal of its length is not a finite positive
// number. Sums run in glm's order, so both forms give the same floats. The bounds ignore NaN.
#if defined(__SSE2__)
class VertexBaker {
public:
    // Takes the bounds gathered so far and widens a copy; the caller has to fetch low() and high()
    // afterwards or the change is lost.
    VertexBaker(const glm::mat4& placement, const glm::mat3& normal_matrix,
                const std::optional<glm::mat4>& pre_transform, glm::vec3 low, glm::vec3 high)
        : moves_(pre_transform.has_value()),
          low_(_mm_setr_ps(low.x, low.y, low.z, 0.0f)),
          high_(_mm_setr_ps(high.x, high.y, high.z, 0.0f)) {
        const glm::mat4 moved = pre_transform.value_or(placement);  // unused without one
        for (int c = 0; c < 4; ++c) {
            placement_[c] = column(placement[c]);
            moved_[c] = column(moved[c]);
        }
        for (int c = 0; c < 3; ++c) normal_[c] = column(glm::vec4(normal_matrix[c], 0.0f));
    }

    // Into a zeroed vertex: the fourth lanes are 0 and land on its pads.
    void bake(const float* p, glm::vec3 n, GlbVertex& vertex) {
        // Each coordinate is spread over a whole register and multiplies one matrix column, so x,
        // y and z of the result are worked out together.
        __m128 position = transformed(placement_, _mm_set1_ps(p[0]), _mm_set1_ps(p[1]), _mm_set1_ps(p[2]));
        // minps and maxps give their second operand when the first is NaN.
        low_ = _mm_min_ps(position, low_);
        // The operand order is part of the NaN rule above: with the old bound first, a NaN
        // position would replace it.
        high_ = _mm_max_ps(position, high_);
        if (moves_) position = transformed(moved_, lane<0>(position), lane<1>(position), lane<2>(position));
        _mm_storeu_ps(vertex.position, position);

        // Summed strictly left to right, unlike the paired sums in transformed, because float
        // addition gives different last bits when regrouped.
        const __m128 r = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(normal_[0], _mm_set1_ps(n.x)), _mm_mul_ps(normal_[1], _mm_set1_ps(n.y))),
            _mm_mul_ps(normal_[2], _mm_set1_ps(n.z)));
        const __m128 squares = _mm_mul_ps(r, r);
        // Adds the x, y and z squares in the lowest lane only; the other lanes of the result mean
        // nothing and are not used.
        const __m128 length2 = _mm_add_ss(_mm_add_ss(squares, lane<1>(squares)), lane<2>(squares));
        const float inverse_length = _mm_cvtss_f32(_mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(length2)));
        // A zero normal gives 1/0, which is infinite; an infinite length gives 0; NaN stays NaN.
        // All three fail this test and leave the zeros already in the vertex.
        if (std::isfinite(inverse_length) && inverse_length > 0.0f)
            _mm_storeu_ps(vertex.normal, _mm_mul_ps(r, _mm_set1_ps(inverse_length)));
    }

    glm::vec3 low() const { return first_three(low_); }
    glm::vec3 high() const { return first_three(high_); }

private:
    // Drops the matrix's bottom row, so a placement is treated as affine and there is no
    // perspective divide; the scalar form drops w in the same way.
    static __m128 column(const glm::vec4& c) { return _mm_setr_ps(c.x, c.y, c.z, 0.0f); }
    static glm::vec3 first_three(__m128 v) {
        // _mm_store_ps needs a 16-byte aligned target, which a plain float array does not promise.
        alignas(16) float f[4];
        _mm_store_ps(f, v);
        return {f[0], f[1], f[2]};
    }
    template <int I>
    static __m128 lane(__m128 v) {
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
    }
    // M x (x, y, z, 1) as (c0 x + c1 y) + (c2 z + c3).
    static __m128 transformed(const __m128 (&m)[4], __m128 x, __m128 y, __m128 z) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0], x), _mm_mul_ps(m[1], y)),
                          _mm_add_ps(_mm_mul_ps(m[2], z), m[3]));
    }

    bool moves_;
    __m128 placement_[4];
    __m128 moved_[4];
    __m128 normal_[3];
    __m128 low_;
    __m128 high_;
};
#else
class VertexBaker {
public:
    VertexBaker(const glm::mat4& placement, const glm::mat3& normal_matrix,
                const std::optional<glm::mat4>& pre_transform, glm::vec3 low, glm::vec3 high)
        : placement_(placement),
          normal_matrix_(normal_matrix),
          pre_transform_(pre_transform),
          low_(low),
          high_(high) {}

    void bake(const float* p, glm::vec3 n, GlbVertex& vertex) {
        glm::vec3 position = glm::vec3(placement_ * glm::vec4(p[0], p[1], p[2], 1.0f));
        // Two separate tests, not an else-if, since the first vertex must replace both infinite
        // starting bounds. Comparisons with NaN are false, so a NaN coordinate changes neither.
        for (int axis = 0; axis < 3; ++axis) {
            if (position[axis] < low_[axis]) low_[axis] = position[axis];
            if (position[axis] > high_[axis]) high_[axis] = position[axis];
        }
        // Comes after the bounds loop on purpose, as the bounds describe the model before the
        // pre-transform.
        if (pre_transform_) position = glm::vec3(*pre_transform_ * glm::vec4(position, 1.0f));
        const glm::vec3 r = normal_matrix_ * n;
        const float inverse_length = 1.0f / glm::length(r);
        const glm::vec3 normal =
            std::isfinite(inverse_length) && inverse_length > 0.0f ? r * inverse_length : glm::vec3(0.0f);
        std::memcpy(vertex.position, &position, sizeof vertex.position);
        std::memcpy(vertex.normal, &normal, sizeof vertex.normal);
    }

    glm::vec3 low() const { return low_; }
    glm::vec3 high() const { return high_; }

private:
    glm::mat4 placement_;
    glm::mat3 normal_matrix_;
    std::optional<glm::mat4> pre_transform_;
    glm::vec3 low_;
    glm::vec3 high_;
};
#endif

// Appends the n vertices of one placement of a primitive, in model space, widening the bounds.
// A pre-transform moves the stored positions after the bounds have taken them and joins the
// placement in the normals' matrix, so that normals are normalised once.
void bake_instance(const glm::mat4& placement, const std::vector<float>& positions, const float* normals,
                   const float* uvs, std::size_t n, const std::uint8_t (&color)[4],
                   const std::optional<glm::mat4>& pre_transform, GlbModel& model) {
    // The inverse transpose keeps normals perpendicular under uneven scaling: where the placement
    // stretches x by 2, a normal's x is halved. The product has the placement on the right because
    // it is applied first.
    const glm::mat3 normal_matrix = glm::inverseTranspose(
        pre_transform ? glm::mat3(*pre_transform) * glm::mat3(placement) : glm::mat3(placement));
    VertexBaker baker(placement, normal_matrix, pre_transform, model.bounds_min, model.bounds_max);
    for (std::size_t i = 0; i < n; ++i) {
        // Filled in place: a vertex built on the stack and copied stalls on store forwarding.
        GlbVertex& vertex = model.vertices.emplace_back();
        // Without normals every vertex starts from +Z, which still goes through the normal matrix
        // like a stored normal.
        const glm::vec3 normal =
            normals != nullptr ? glm::make_vec3(normals + i * 3) : glm::vec3(0.0f, 0.0f, 1.0f);
        baker.bake(&positions[i * 3], normal, vertex);
        // Texture coordinates and colour are written after bake, whose wide stores may cover the
        // padding behind position and normal. Without coordinates the vertex keeps its zeros.
        if (uvs != nullptr) std::memcpy(vertex.uv, uvs + i * 2, sizeof vertex.uv);
        std::memcpy(vertex.color, color, sizeof vertex.color);
    }
    model.bounds_min = baker.low();
    model.bounds_max = baker.high();
}

// Sizes the output once from the declared counts (capped), so baking writes each vertex into
// memory it touches once instead of regrowing the lists.
void reserve_output(const tinygltf::Model& document, const MeshInstances& instances, GlbModel& model) {
    // The totals are estimates used only as capacity: 1,000 vertices and 3,000 indices placed 4
    // times ask for 4,000 and 12,000. The real limits are enforced in build_glb_model.
    std::uint64_t vertices = 0;
    std::uint64_t indices = 0;
    for (std::size_t mesh = 0; mesh < document.meshes.size(); ++mesh) {
        // A mesh that is not placed has 0 placements and so adds nothing to either total.
        const std::uint64_t placements = instances[mesh].size();
        for (const tinygltf::Primitive& primitive : document.meshes[mesh].primitives) {
            const tinygltf::Accessor* positions = attribute(document, primitive, "POSITION");
            if (positions == nullptr) continue;
            const std::uint64_t count = std::min<std::uint64_t>(positions->count, kMaxGlbVertices);
            // Without indices the vertices are taken in order as corners, so there are about as
            // many corners as vertices.
            std::uint64_t corners = count;
            if (primitive.indices >= 0 && std::size_t(primitive.indices) < document.accessors.size()) {
                corners = std::min<std::uint64_t>(document.accessors[std::size_t(primitive.indices)].count,
                                                  kMaxGlbIndices);
            }
            vertices = std::min(vertices + placements * count, kMaxGlbVertices);
            indices = std::min(indices + placements * corners, kMaxGlbIndices);
        }
    }
    model.vertices.reserve(std::size_t(vertices));
    model.indices.reserve(std::size_t(indices));
}

Result<GlbModel, GlbError> build_glb_model(tinygltf::Model& document,
                                           const std::optional<glm::mat4>& pre_transform) {
    GlbModel model;
    // Inverted infinite bounds, so the first finite position sets both ends. They carry over from
    // one placement to the next and end up spanning the whole model.
    model.bounds_min = glm::vec3(std::numeric_limits<float>::infinity());
    model.bounds_max = glm::vec3(-std::numeric_limits<float>::infinity());
    NodeWalker walker(document);
    KR_TRY(const auto instances, collect_mesh_instances(document, walker));
    const tinygltf::Material default_material;  // factors 1, no textures
    std::size_t primitive_count = 0;
    std::uint64_t dropped_triangles = 0;
    std::uint64_t positions_read = 0;
    std::uint64_t indices_read = 0;
    reserve_output(document, instances, model);

    for (std::size_t mesh_index = 0; mesh_index < document.meshes.size(); ++mesh_index) {
        const auto& placements = instances[mesh_index];
        if (placements.empty()) continue;
        for (const tinygltf::Primitive& primitive : document.meshes[mesh_index].primitives) {
            const tinygltf::Material& material =
                primitive.material >= 0 && std::size_t(primitive.material) < document.materials.size()
                    ? document.materials[std::size_t(primitive.material)]
                    : default_material;
            const auto& pbr = material.pbrMetallicRoughness;
            // The model has one pair of factors, so each primitive overwrites the last and the
            // final one visited stands. The image slots below work the other way: the first image
            // that is found stays.
            model.metallic_factor = float(pbr.metallicFactor);
            model.roughness_factor = float(pbr.roughnessFactor);

            const std::pair<std::optional<image::DecodedImage>*, int> images[] = {
                {&model.base_color_image, pbr.baseColorTexture.index},
                {&model.metallic_roughness_image, pbr.metallicRoughnessTexture.index},
                {&model.normal_image, material.normalTexture.index},
            };
            for (const auto& [slot, texture] : images) {
                // A texture that gives no image leaves its slot empty, so a later primitive can
                // still fill it.
                if (!slot->has_value() && texture >= 0) *slot = decode_glb_image(document, texture);
            }

            std::uint8_t color[4] = {255, 255, 255, 255};
            if (pbr.baseColorFactor.size() == 4) {
                // The base colour factor goes into every vertex of this primitive, which lets
                // primitives with different materials share one vertex list.
                for (int c = 0; c < 4; ++c) color[c] = color_byte(pbr.baseColorFactor[std::size_t(c)]);
            }

            // Attributes are read once per primitive, however many placements it has; the
            // totals read are capped like the model, so no file makes the reading unbounded.
            const tinygltf::Accessor* position_accessor = attribute(document, primitive, "POSITION");
            if (position_accessor != nullptr) {
                // An overflowing sum becomes the largest 64-bit number, which is above the cap, so
                // it fails the test below instead of wrapping to a small total. The test comes
                // before the read so that nothing is allocated for a refused accessor.
                positions_read = common::checked_add_u(positions_read, position_accessor->count)
                                     .value_or(std::numeric_limits<std::uint64_t>::max());
                if (positions_read > kMaxGlbVertices)
                    return GlbError::other(too_many_vertices(positions_read));
            }
            const auto positions = read_vec3(document, position_accessor, kMaxGlbVertices);
            if (!positions) return GlbError::no_positions();
            const std::uint64_t position_count = positions->size() / 3;
            // Limited to the number of positions, since normals beyond that would have no vertex
            // to belong to.
            const auto normals =
                read_vec3(document, attribute(document, primitive, "NORMAL"), position_count);
            const auto uvs = read_uv(document, attribute(document, primitive, "TEXCOORD_0"), position_count);
            // A vertex is kept only if every readable attribute has it: 100 positions, 90 normals
            // and 95 texture coordinates give 90 vertices. A missing or unreadable attribute does
            // not shorten the list.
            std::uint64_t n = position_count;
            if (normals) n = std::min<std::uint64_t>(n, normals->size() / 3);
            if (uvs) n = std::min<std::uint64_t>(n, uvs->size() / 2);

            // Triangle corners local to the primitive: whole triangles only, every corner one of
            // the n vertices taken, so nothing points past them or shifts the next primitive.
            std::vector<std::uint32_t> corners;
            std::optional<std::vector<std::uint32_t>> file_indices;
            if (primitive.indices >= 0 && std::size_t(primitive.indices) < document.accessors.size()) {
                const tinygltf::Accessor& accessor = document.accessors[std::size_t(primitive.indices)];
                indices_read = common::checked_add_u(indices_read, accessor.count)
                                   .value_or(std::numeric_limits<std::uint64_t>::max());
                if (indices_read > kMaxGlbIndices) return GlbError::other(too_many_indices(indices_read));
                file_indices = read_indices(document, accessor);
            }
            // An index accessor that is absent, out of range or unreadable leads to the else
            // branch, where the vertices themselves are taken three by three.
            if (file_indices) {
                // Leftover indices at the end are dropped: of 8 indices the first 6 make two
                // triangles.
                const std::size_t whole = file_indices->size() - file_indices->size() % 3;
                corners.reserve(whole);
                for (std::size_t t = 0; t < whole; t += 3) {
                    const std::uint32_t* tri = &(*file_indices)[t];
                    // The whole triangle goes, not just its bad corner, so the rest stay grouped
                    // in threes. Each is counted once per primitive, however many placements there
                    // are.
                    if (tri[0] >= n || tri[1] >= n || tri[2] >= n) {
                        ++dropped_triangles;
                        continue;
                    }
                    corners.insert(corners.end(), tri, tri + 3);
                }
            } else {
                corners.resize(std::size_t(n - n % 3));
                for (std::size_t i = 0; i < corners.size(); ++i) corners[i] = std::uint32_t(i);
            }

            for (const glm::mat4& placement : placements) {
                if (n == 0) break;  // nothing to place, and no corner survived
                const std::uint64_t base = model.vertices.size();
                // Tested before each placement is baked, so the lists do not grow past their
                // limits even when one small mesh is placed a great many times.
                if (base + n > kMaxGlbVertices) return GlbError::other(too_many_vertices(base + n));
                if (model.indices.size() + corners.size() > kMaxGlbIndices) {
                    return GlbError::other(too_many_indices(model.indices.size() + corners.size()));
                }
                bake_instance(placement, *positions, normals ? normals->data() : nullptr,
                              uvs ? uvs->data() : nullptr, std::size_t(n), color, pre_transform, model);
                const std::uint32_t offset = std::uint32_t(base);
                // Moves the local corners to where this placement's vertices begin: with 24
                // vertices already stored, corner 2 becomes index 26.
                for (std::uint32_t corner : corners) model.indices.push_back(offset + corner);
            }
            ++primitive_count;
        }
    }

    // Covers a file with no meshes, meshes that the chosen scene never places, and primitives with
    // no vertices. It comes before the lights, so a file holding only lights is an error as well.
    if (model.vertices.empty()) return GlbError::no_mesh();
    KR_TRY(model.lights, collect_lights(document, walker));  // logged below, after the geometry
    if (dropped_triangles > 0) {
        KR_WARN(kLog, "glb: {} triangles ignorés (indice au-delà des sommets de leur primitive)",
                dropped_triangles);
    }
    KR_INFO(kLog, "glb: {} verts / {} indices / {} primitives, baseColor texture {}", model.vertices.size(),
            model.indices.size(), primitive_count, model.base_color_image ? "PRESENT" : "absent");
    KR_DEBUG(kLog, "glb bounds : min {} max {}", vec3_text(model.bounds_min), vec3_text(model.bounds_max));
    if (!model.lights.empty()) {
        KR_INFO(kLog, "glb: {} lights extraites (KHR_lights_punctual)", model.lights.size());
    }
    // The factor is already in the vertex colours, so it is 1 here; passing on the material's
    // value would apply it twice for a user that multiplies the two.
    model.base_color_factor = {1.0f, 1.0f, 1.0f, 1.0f};
    return model;
}

}  // namespace

Result<GlbModel, GlbError> load_glb(std::span<const std::uint8_t> data,
                                    const std::optional<glm::mat4>& pre_transform) {
    // Comes before the magic test, which would also fail on such a file but with a less helpful
    // message. The lower size bound keeps memcmp inside the data, and the upper one limits the
    // match to small files, as pointer files are.
    if (data.size() >= kLfsPointerStart.size() && data.size() < 1024 &&
        std::memcmp(data.data(), kLfsPointerStart.data(), kLfsPointerStart.size()) == 0) {
        return GlbError::other(kLfsPointerText);
    }
    if (data.size() < 4 || std::memcmp(data.data(), "glTF", 4) != 0) {
        // Holds at most four bytes and fewer for shorter input, so empty data prints as []. As
        // ints they appear in decimal; a PNG file would show [137, 80, 78, 71].
        std::vector<int> magic(data.begin(),
                               data.begin() + std::ptrdiff_t(std::min<std::size_t>(data.size(), 4)));
        return GlbError::other(
            fmt::format("Fichier non-GLB (magic = [{}] au lieu de \"glTF\")", fmt::join(magic, ", ")));
    }
    KR_TRY(auto document, import_document(data));
    // import_document handles its own exceptions; this block covers the large vertex, index and
    // image copies made while the model is built.
    try {
        return build_glb_model(document, pre_transform);
    } catch (const std::bad_alloc&) {
        return GlbError::other("mémoire insuffisante");
    }
}

}  // namespace kr::model
