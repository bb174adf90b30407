// The shader script parser never fails: any bytes must parse without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shader/shader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kr::shader::ShaderMap map;
    kr::shader::parse_shader_file(map, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    return 0;
}
